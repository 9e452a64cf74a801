#pragma once

#include "log.h"
#include "protocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

class QTcpServer;
class QTcpSocket;

namespace plcsim {

// Misbehaviour on demand, so a client's failure paths can be reached over real TCP.
struct Faults {
    int delayMs = 0;     // wait before each response
    bool silent = false; // read requests, never answer
    bool closeAfterRequest = false;
    bool closeAfterResponse = false;
    int chunk = 0;           // > 0: send responses in segments of this many bytes
    int chunkGapMs = 0;      // pause between segments
    bool fixedReply = false; // answer every request with `reply`
    QByteArray reply;
    bool noCrlf = false; // leave the CR LF off responses
};

class Server : public QObject
{
    Q_OBJECT
  public:
    Server(Protocol &protocol, const Faults &faults, const Log &log, QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    // "127.0.0.1:8501" or "[::1]:8501"
    QByteArray listenAddress() const;

  private:
    void acceptPending();

    QTcpServer *m_server;
    Protocol &m_protocol;
    Faults m_faults;
    const Log &m_log;
    int m_clients = 0;
};

// One client: splits its byte stream into CR-terminated lines and answers them strictly one at a
// time, so a delayed or chunked response never overtakes or interleaves with the next one.
class Connection : public QObject
{
    Q_OBJECT
  public:
    Connection(QTcpSocket *socket, Protocol &protocol, const Faults &faults, const Log &log,
               QObject *parent);

  private:
    enum class Stage { Idle, Delaying, Sending, Closing };

    void processInput();
    void handleLine(const QByteArray &line);
    void handleOverlongLine();
    void respond(const QByteArray &body, bool closeAfter);
    void beginSend();
    void sendNextChunk();
    void finishResponse();
    void onTimer();
    void close();
    void onDisconnected();

    QTcpSocket *m_socket;
    Protocol &m_protocol;
    const Faults &m_faults;
    const Log &m_log;
    QByteArray m_peer;

    QByteArray m_in; // bytes taken from the socket, not yet scanned
    qsizetype m_inPos = 0;
    QByteArray m_line;
    bool m_afterCr = false;

    Stage m_stage = Stage::Idle;
    bool m_gone = false;
    QByteArray m_body;
    QByteArray m_out;
    qsizetype m_outPos = 0;
    bool m_closeAfterSend = false;
    QTimer m_timer;
};

QByteArray peerName(const QHostAddress &address, quint16 port);

} // namespace plcsim

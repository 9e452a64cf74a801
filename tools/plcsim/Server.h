#pragma once

#include "Log.h"
#include "Protocol.h"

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
    bool noCrlf = false;    // leave the CR LF off responses
    int outageAfterMs = -1; // >= 0: from this long after listening, drop every connection ...
    int outageForMs = 0;    // ... for this long, then serve again
};

class Server : public QObject
{
    Q_OBJECT
  public:
    // A connection that sends no complete request line for `idleTimeoutMs` is closed, so idle
    // clients cannot hold every slot for ever; beyond `maxClients` open connections a new one is
    // closed at once.
    Server(Protocol &protocol, const Faults &faults, int idleTimeoutMs, int maxClients,
           const Log &log, QObject *parent = nullptr);

    // The longest request line answered; a longer one is refused and its connection closed.
    static constexpr qsizetype kMaxLine = 8192;

    // Also starts the --outage clock.
    bool listen(const QHostAddress &address, quint16 port);
    QString errorString() const;
    // "127.0.0.1:8501" or "[::1]:8501"
    QByteArray listenAddress() const;

  private:
    void acceptPending();
    void beginOutage();
    void endOutage();

    QTcpServer *m_server;
    Protocol &m_protocol;
    Faults m_faults;
    int m_idleTimeoutMs;
    int m_maxClients;
    const Log &m_log;
    int m_clients = 0;
    bool m_outage = false;
};

// One client: splits its byte stream into CR-terminated lines and answers them strictly one at a
// time, so a delayed or chunked response never overtakes or interleaves with the next one.
// Nothing more is read while an answer is pending, so a client that half-closes its side after
// its requests still gets every answer.
class Connection : public QObject
{
    Q_OBJECT
  public:
    Connection(QTcpSocket *socket, Protocol &protocol, const Faults &faults, int idleTimeoutMs,
               const Log &log, QObject *parent);

    // Cuts the connection at once, logging `why`.
    void drop(QByteArrayView why);

  private:
    enum class Stage { Idle, Delaying, Sending, Closing };

    void processInput();
    void holdLineEnd();
    void handleLine(const QByteArray &line);
    void handleOverlongLine();
    void respond(const QByteArray &body, bool closeAfter);
    void beginSend();
    void sendNextChunk();
    void finishResponse();
    void onTimer();
    void close();
    void onIdle();
    bool checkGone();
    void onDisconnected();

    QTcpSocket *m_socket;
    Protocol &m_protocol;
    const Faults &m_faults;
    const Log &m_log;
    QByteArray m_peer;
    ClientState m_client;

    QByteArray m_line;
    bool m_lineEndHeld = false; // the CR of the line being answered is still in the socket
    bool m_afterCr = false;

    Stage m_stage = Stage::Idle;
    bool m_gone = false;
    QByteArray m_body;
    QByteArray m_out;
    qsizetype m_outPos = 0;
    bool m_closeAfterSend = false;
    QTimer m_timer;
    QTimer m_idleTimer;
};

QByteArray peerName(const QHostAddress &address, quint16 port);

} // namespace plcsim

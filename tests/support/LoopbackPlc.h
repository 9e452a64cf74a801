#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTcpServer>
#include <functional>

class QTcpSocket;

// A PLC on 127.0.0.1 inside the test, for the shipped socket and pump. Each CR-terminated
// request gets the reply that `respond` gives for it (by default the fixed `reply`): bytes in
// chunks with pauses, after a delay, or a close, or silence.
class LoopbackPlc : public QObject
{
    Q_OBJECT
  public:
    struct Reply {
        QByteArray bytes;
        int delayMs = 0;    // from the request to the first byte
        int chunkSize = 0;  // 0: all at once
        int gapMs = 0;      // between chunks
        bool close = false; // close the connection instead of answering
    };

    LoopbackPlc();
    quint16 port() const { return m_server.serverPort(); }

    Reply reply;                                             // used when respond is empty
    std::function<Reply(const QByteArray &request)> respond; // request without its CR
    QList<QByteArray> requests;                              // every request, with its CR

  private:
    void onData(QTcpSocket *client);
    void sendFrom(QTcpSocket *client, QByteArray bytes, int chunkSize, int gapMs);

    QTcpServer m_server;
};

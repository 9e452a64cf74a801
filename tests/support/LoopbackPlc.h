#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <functional>

class QTcpSocket;

// A PLC on 127.0.0.1 inside the test, for the shipped socket and pump. Each CR-terminated
// request gets the reply that `respond` gives for it (by default the fixed `reply`): bytes in
// chunks with pauses, after a delay, or a close, or silence; optionally a greeting on accept
// and an endless stream after the answer.
class LoopbackPlc : public QObject
{
    Q_OBJECT
  public:
    struct Reply {
        QByteArray bytes;
        int delayMs = 0;     // from the request to the first byte
        int chunkSize = 0;   // 0: all at once
        int gapMs = 0;       // between chunks
        bool close = false;  // close the connection instead of answering
        bool stream = false; // after the bytes, stream filler (see streamed)
        // After the bytes, the PLC closes the connection, or ends only its side of it and still
        // reads (POSIX only: shutdown()).
        bool closeAfter = false;
        bool halfCloseAfter = false;
    };

    LoopbackPlc();
    quint16 port() const { return m_server.serverPort(); }

    Reply reply;                                             // used when respond is empty
    std::function<Reply(const QByteArray &request)> respond; // request without its CR
    QList<QByteArray> requests;                              // every request, with its CR

    // Written and flushed on every accepted connection; greetingsSent counts them.
    QByteArray greeting;
    int greetingsSent = 0;
    // Runs on every accepted connection, after the greeting.
    std::function<void(QTcpSocket *client)> onAccept;

    // A stream writes a block only once the previous one has gone to the system, so the peer
    // itself holds little. It ends when the client has held it back (no progress for
    // streamStallMs: streamBlocked), at streamCapBytes, or when the connection goes.
    qint64 streamCapBytes = 64 << 20;
    int streamStallMs = 1000;
    qint64 streamed = 0;
    bool streamBlocked = false;
    bool streamEnded = false;

  private:
    void onData(QTcpSocket *client);
    void sendFrom(QTcpSocket *client, QByteArray bytes, int chunkSize, int gapMs);
    void startStream(QTcpSocket *client);
    void topUpStream();
    void endStream(bool blocked);

    QTcpServer m_server;
    QPointer<QTcpSocket> m_streamTarget;
    QTimer m_streamWatch;
    QElapsedTimer m_sinceProgress;
};

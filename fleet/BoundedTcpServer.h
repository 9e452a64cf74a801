#pragma once

#include "HttpLimits.h"

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Accepts connections within the limits: one more than maxConnections, or than maxPerPeer from
// one address, is closed at once; each socket is aborted at its deadline, and earlier if it has
// not sent a whole request line in requestLineMs; no socket buffers more than maxRequestBytes.
// Handed to Qt HTTP Server, which has none of these limits of its own.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
  public:
    // Null timers: Qt's own.
    explicit BoundedTcpServer(HttpLimits limits, LimitTimers *timers = nullptr,
                              QObject *parent = nullptr);
    ~BoundedTcpServer() override;
    int openConnections();
    const HttpLimits &limits() const { return m_limits; }

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    int connectionsFrom(const QHostAddress &peer);

    HttpLimits m_limits;
    std::unique_ptr<LimitTimers> m_ownTimers;
    LimitTimers *m_timers;
    QList<QPointer<QTcpSocket>> m_sockets;
};

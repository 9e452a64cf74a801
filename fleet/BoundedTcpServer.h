#pragma once

#include "HttpLimits.h"

#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Accepts connections within the limits: one more than maxConnections is closed at once, each
// socket is aborted at its deadline, and no socket buffers more than maxRequestBytes. Handed to
// Qt HTTP Server, which has none of these limits of its own.
class BoundedTcpServer : public QTcpServer
{
    Q_OBJECT
  public:
    explicit BoundedTcpServer(HttpLimits limits, QObject *parent = nullptr);
    int openConnections();
    const HttpLimits &limits() const { return m_limits; }

  protected:
    void incomingConnection(qintptr descriptor) override;

  private:
    HttpLimits m_limits;
    QList<QPointer<QTcpSocket>> m_sockets;
};

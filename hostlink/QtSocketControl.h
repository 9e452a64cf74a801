#pragma once

#include "SocketControl.h"

#include <QObject>
#include <QTcpSocket>

// SocketControl over QTcpSocket. Qt drops back to "unconnected" once the peer has closed, and
// reports errors only as signals, so both are latched here until the next close().
class QtSocketControl : public QObject, public SocketControl
{
    Q_OBJECT
  public:
    explicit QtSocketControl(QObject *parent = nullptr);

    bool setProtocol(int protocol) override;
    void setRemoteHost(const QString &host) override { m_remoteHost = host; }
    QString remoteHost() const override { return m_remoteHost; }
    bool setRemotePort(qint32 port) override;
    qint32 remotePort() const override { return m_remotePort; }
    void setLocalPort(quint16 port) override { m_localPort = port; }
    quint16 localPort() const override;
    qint16 state() const override;
    ConnectCause errorCause() const override { return m_errorCause; }
    qint32 bytesReceived() const override;
    QString remoteHostIP() const override;
    void close() override;
    bool connect() override;
    QString getData() override;
    void discardReceived() override;
    bool sendData(const QByteArray &bytes) override;
    void setReadBufferSize(qint64 bytes) override { m_socket.setReadBufferSize(bytes); }

  private:
    QTcpSocket m_socket;
    QString m_remoteHost;
    qint32 m_remotePort = 0;
    quint16 m_localPort = 0;
    bool m_peerClosed = false;
    bool m_failed = false;
    ConnectCause m_errorCause = ConnectCause::None;
};

#pragma once

#include "HostLinkCodes.h"

#include <QByteArray>
#include <QString>

// The TCP client socket as the host link client sees it: the members of a Winsock-style control.
// State values follow that control: 7 connected, 8 the peer closed, 9 error; anything else while
// connecting means "not yet", at any other time "not connected".
class SocketControl
{
  public:
    static constexpr qint16 StateClosed = 0;
    static constexpr qint16 StateOpen = 1; // bound, not connected
    static constexpr qint16 StateListening = 2;
    static constexpr qint16 StateResolvingHost = 4;
    static constexpr qint16 StateConnecting = 6;
    static constexpr qint16 StateConnected = 7;
    static constexpr qint16 StateClosing = 8;
    static constexpr qint16 StateError = 9;

    virtual ~SocketControl() = default;

    // Members that can refuse answer false; the caller turns that into a failed operation.
    virtual bool setProtocol(int protocol) = 0; // 0 is TCP, the only one offered
    virtual void setRemoteHost(const QString &host) = 0;
    virtual QString remoteHost() const = 0;
    virtual bool setRemotePort(qint32 port) = 0;
    virtual qint32 remotePort() const = 0;
    virtual void setLocalPort(quint16 port) = 0; // 0: the system picks one at the next connect
    virtual quint16 localPort() const = 0;
    virtual qint16 state() const = 0;
    // What the error behind StateError was, kept with it until close(); None without one.
    virtual ConnectCause errorCause() const = 0;
    virtual qint32 bytesReceived() const = 0;
    virtual QString remoteHostIP() const = 0;
    virtual void close() = 0;
    // Starts connecting and returns at once; progress shows in state().
    virtual bool connect() = 0;
    // All received bytes not yet fetched, decoded with the system's 8-bit code page.
    virtual QString getData() = 0;
    // Drops every received byte not yet fetched, also what the system holds but the socket has
    // not read in yet.
    virtual void discardReceived() = 0;
    // Hands the bytes to the system at once, not at the next event-loop pass.
    virtual bool sendData(const QByteArray &bytes) = 0;
    // Holds at most this many received bytes unfetched, in every state; beyond that TCP's flow
    // control holds the peer back.
    virtual void setReadBufferSize(qint64 bytes) = 0;
};

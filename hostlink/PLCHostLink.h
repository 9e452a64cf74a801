#pragma once

#include "Platform.h"
#include "SocketControl.h"

#include <QRegularExpression>
#include <QString>

class DebugTools;

// Operation results: 0 success, 1 failure; the reason is kept in linkLastError().
inline constexpr qint32 HL_OK = 0;
inline constexpr qint32 HL_FAILED = 1;

// Error codes.
inline constexpr qint32 HLE_NO_SOCKET = 0x100;         // 256: no socket was given
inline constexpr qint32 HLE_INIT = 0x101;              // 257: initialisation failed
inline constexpr qint32 HLE_CONNECT = 0x200;           // 512: closing or error while connecting
inline constexpr qint32 HLE_CONNECT_TIMEOUT = 0x201;   // 513: not connected within 1000 ms
inline constexpr qint32 HLE_BUSY = 0x202;              // 514: an exchange waits for its response
inline constexpr qint32 HLE_NOT_CONNECTED = 0x203;     // 515: not connected when sending
inline constexpr qint32 HLE_CONNECTION_LOST = 0x204;   // 516: left the connected state waiting
inline constexpr qint32 HLE_RESPONSE_TIMEOUT = 0x205;  // 517: no data within 10000 ms
inline constexpr qint32 HLE_RESPONSE_TOO_LONG = 0x206; // 518: no CR LF within the first 64 Ki chars
inline constexpr qint32 HLE_DEVICE_NAME = 0x300;       // 768: name outside the device grammar
inline constexpr qint32 HLE_RESPONSE_MISMATCH = 0x301; // 769: "OK" or several values to a read
inline constexpr qint32 HLE_BAD_RESPONSE = 0x302;      // 770: matches no response form
inline constexpr qint32 HLE_ERROR_RESPONSE = 0x303;    // 771 + n: the PLC answered "En"

// Response classes from ParseResponse; an error response gives its digit n (0 or more).
inline constexpr qint32 RESP_INVALID = -1;
inline constexpr qint32 RESP_OK = -2;
inline constexpr qint32 RESP_VALUE = -3;
inline constexpr qint32 RESP_VALUES = -4;

inline constexpr quint32 HL_CONNECT_TIMEOUT_MS = 1000;
inline constexpr quint32 HL_RESPONSE_TIMEOUT_MS = 10000;
inline constexpr qsizetype HL_MAX_RESPONSE_CHARS = 65536;

// Milliseconds from start to now, modulo 2^32, so a wrap of the counter between them is harmless.
constexpr quint32 TickSpan(quint32 start, quint32 now)
{
    return now - start;
}

// The host link client: one PLC over the one socket the window owns.
class PLCHostLink
{
  public:
    PLCHostLink(DebugTools &debug, EventPump &pump, TickCounter &ticks);

    qint32 hlInit(SocketControl *socket);
    qint32 hlReadDevice(const QString &device, qint32 &value);

    qint32 SendCommand(const QString &command, QString &response);
    qint32 Connect();
    qint32 SendData(const QString &request);
    qint32 WaitData(QString &data);
    qint32 Disconnect();
    qint32 ParseResponse(const QString &line) const;
    void SetLinkError(qint32 code) { m_linkLastError = code; }

    qint32 linkLastError() const { return m_linkLastError; }
    bool linkBusy() const { return m_linkBusy; }
    SocketControl *linkSocket() const { return m_linkSocket; }

  private:
    bool compilePatterns();
    quint32 remaining(quint32 start, quint32 limit);

    DebugTools &m_debug;
    EventPump &m_pump;
    TickCounter &m_ticks;

    SocketControl *m_linkSocket = nullptr;
    bool m_linkBusy = false;
    qint32 m_linkLastError = 0;
    QRegularExpression m_devicePattern;
    QRegularExpression m_errorPattern;
    QRegularExpression m_okPattern;
    QRegularExpression m_valuesPattern;
};

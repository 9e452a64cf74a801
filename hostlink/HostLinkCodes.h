#pragma once

#include <QString>
#include <QtGlobal>
#include <array>

// Operation results: 0 success, 1 failure; the reason is kept in PLCHostLink::linkLastError().
inline constexpr qint32 HL_OK = 0;
inline constexpr qint32 HL_FAILED = 1;

// Error codes.
inline constexpr qint32 HLE_NO_SOCKET = 0x100;         // 256: no socket was given
inline constexpr qint32 HLE_INIT = 0x101;              // 257: initialisation failed
inline constexpr qint32 HLE_CONNECT = 0x200;           // 512: closing or error while connecting
inline constexpr qint32 HLE_CONNECT_TIMEOUT = 0x201;   // 513: not connected within the limit
inline constexpr qint32 HLE_BUSY = 0x202;              // 514: an exchange waits for its response
inline constexpr qint32 HLE_NOT_CONNECTED = 0x203;     // 515: not connected when sending
inline constexpr qint32 HLE_CONNECTION_LOST = 0x204;   // 516: left the connected state waiting
inline constexpr qint32 HLE_RESPONSE_TIMEOUT = 0x205;  // 517: no data within the limit
inline constexpr qint32 HLE_RESPONSE_TOO_LONG = 0x206; // 518: no CR LF within the response bound
inline constexpr qint32 HLE_EXCHANGE_TIMEOUT = 0x207;  // 519: the whole response took too long
inline constexpr qint32 HLE_DEVICE_NAME = 0x300;       // 768: name outside the device grammar
inline constexpr qint32 HLE_RESPONSE_MISMATCH = 0x301; // 769: "OK" or several values to a read
inline constexpr qint32 HLE_BAD_RESPONSE = 0x302;      // 770: matches no response form
inline constexpr qint32 HLE_ERROR_RESPONSE = 0x303;    // 771 + n: the PLC answered "En"

// Every code a device read can leave (the error responses are those the grammar accepts: E0, E1,
// E2, E4, E5 and E6), for tables that list them all before any happens.
inline constexpr std::array kReadFailureCodes{HLE_NO_SOCKET,          HLE_CONNECT,
                                              HLE_CONNECT_TIMEOUT,    HLE_BUSY,
                                              HLE_NOT_CONNECTED,      HLE_CONNECTION_LOST,
                                              HLE_RESPONSE_TIMEOUT,   HLE_RESPONSE_TOO_LONG,
                                              HLE_EXCHANGE_TIMEOUT,   HLE_DEVICE_NAME,
                                              HLE_RESPONSE_MISMATCH,  HLE_BAD_RESPONSE,
                                              HLE_ERROR_RESPONSE + 0, HLE_ERROR_RESPONSE + 1,
                                              HLE_ERROR_RESPONSE + 2, HLE_ERROR_RESPONSE + 4,
                                              HLE_ERROR_RESPONSE + 5, HLE_ERROR_RESPONSE + 6};

// Response classes from ParseResponse; an error response gives its digit n (0 or more).
inline constexpr qint32 RESP_INVALID = -1;
inline constexpr qint32 RESP_OK = -2;
inline constexpr qint32 RESP_VALUE = -3;
inline constexpr qint32 RESP_VALUES = -4;

// The short meaning of an error code, for a station's screen: a fixed text per code, nothing
// from the PLC's reply. Empty for a code not in the table (0 among them).
QString hostLinkErrorText(qint32 code);

// Why a connect failed (HLE_CONNECT or HLE_CONNECT_TIMEOUT), from the socket's own error: the
// trace's "接続に失敗" is the same line for all of them.
enum class ConnectCause {
    None, // no connect failed
    ConnectionRefused,
    HostNotFound,
    NetworkUnreachable, // no route to the PLC's network or host
    TimedOut,
    Other,
};

// Each cause's fixed texts: the metric label, the English meaning (for /health, and a screen in
// English) and the Japanese one a station's screen shows.
struct ConnectCauseTexts {
    ConnectCause cause;
    const char *label;
    const char *english;
    const char16_t *japanese;
};

inline constexpr std::array<ConnectCauseTexts, 5> kConnectCauses{{
    {ConnectCause::ConnectionRefused, "connection_refused", "connection refused",
     u"接続が拒否されました"},
    {ConnectCause::HostNotFound, "host_not_found", "host not found", u"ホストが見つかりません"},
    {ConnectCause::NetworkUnreachable, "network_unreachable", "network unreachable",
     u"ネットワークに到達できません"},
    {ConnectCause::TimedOut, "timed_out", "timed out", u"タイムアウトしました"},
    {ConnectCause::Other, "other", "other", u"その他の理由"},
}};

// The row of a cause; None has none.
const ConnectCauseTexts *connectCauseTexts(ConnectCause cause);

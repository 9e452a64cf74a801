#pragma once

#include "HostLinkCodes.h"

#include <QRegularExpression>
#include <QString>

// The host link grammar as plain functions over text: no socket, pump or call history, so each
// rule can be read, tested and fuzzed on its own.

// The device-name grammar and the three response forms, compiled once. Lines are tested for
// the values form by matchesValuesForm, which accepts exactly what `values` matches.
struct HostLinkPatterns {
    QRegularExpression device;
    QRegularExpression error;
    QRegularExpression ok;
    QRegularExpression values;

    // False when a pattern cannot be compiled; the object is then unusable.
    bool compile();
};

bool isDeviceName(const HostLinkPatterns &patterns, const QString &name);

// The read command for a device, without its terminator.
QString readRequest(const QString &device);

// What the PLC keeps in a device: bits (R, which may be left out, B, MR, LR, CR, VB), words
// (DM, EM, FM, ZF, W, TM, Z, AT, CM, VM), or neither (the timers and counters TC, TS, CC, CS,
// and any name outside the grammar).
enum class DeviceKind { Bit, Word, Neither };
DeviceKind deviceKind(const HostLinkPatterns &patterns, const QString &name);

// A word device's data format, from its suffix: 'U' (unsigned 16 bits, the default without
// one), 'S' (signed 16), 'D' (unsigned 32), 'L' (signed 32) or 'H' (16 bits in hexadecimal).
char16_t deviceFormat(const QString &name);
// Whether the format can hold the value ('H' as 'U').
bool formatHolds(char16_t format, qint64 value);

// The write commands, without their terminator: "WR <device> <value>" (the value in the
// device's format's notation: hexadecimal for .H, decimal otherwise), "ST <device>" and
// "RS <device>".
QString writeRequest(const QString &device, qint64 value);
QString setBitRequest(const QString &device);
QString resetBitRequest(const QString &device);

// Whether the line has the values form ^([\+\-]?\d+)(\s[\+\-]?\d+)*$, at any length.
bool matchesValuesForm(QStringView line);

// One of the RESP_* classes, or the digit n of an error response "En".
qint32 classifyResponse(const HostLinkPatterns &patterns, const QString &line);

enum class Conversion { Value, SeveralValues, OutOfRange };

// Converts a line classed as one value: a sign and ASCII digits, within 32 bits.
Conversion toDeviceValue(const QString &line, qint32 &value);

// What a read's response line means: code 0 with the value, or the failure code; either way
// the trace line to write.
struct ReadReply {
    qint32 code = 0;
    qint32 value = 0;
    QString trace;
};
ReadReply interpretReadResponse(const HostLinkPatterns &patterns, const QString &device,
                                const QString &line);

// What a write's response line means: code 0 for "OK", else the failure code (771 + n for "En",
// 769 for a value or values, 770 for anything else); either way the trace line to write.
// operation names the client's operation in the failure's trace line, success is the line for
// an "OK".
struct WriteReply {
    qint32 code = 0;
    QString trace;
};
WriteReply interpretWriteResponse(const HostLinkPatterns &patterns, const QString &operation,
                                  const QString &success, const QString &line);

// The trace line for a name outside the device grammar, for the operation named.
QString invalidDeviceNameTrace(const QString &operation, const QString &device);

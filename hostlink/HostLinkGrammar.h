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

// The trace line for a name outside the device grammar, for the operation named.
QString invalidDeviceNameTrace(const QString &operation, const QString &device);

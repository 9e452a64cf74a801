#include "HostLinkGrammar.h"

#include <algorithm>

namespace {

QRegularExpression wholeText(const char *pattern)
{
    return QRegularExpression(QRegularExpression::anchoredPattern(QString::fromLatin1(pattern)));
}

} // namespace

bool HostLinkPatterns::compile()
{
    device = wholeText(
        R"(^(R?|B|MR|LR|CR|VB|DM|EM|FM|ZF|W|TM|Z|TC|TS|CC|CS|AT|CM|VM)([A-F\d]+)(\.[USDLH])?$)");
    error = wholeText(R"(^E([012456])$)");
    ok = wholeText(R"(^OK$)");
    values = wholeText(R"(^([\+\-]?\d+)(\s[\+\-]?\d+)*$)");
    for (QRegularExpression *p : {&device, &error, &ok, &values}) {
        if (!p->isValid())
            return false;
        p->optimize();
    }
    return true;
}

bool isDeviceName(const HostLinkPatterns &patterns, const QString &name)
{
    return patterns.device.match(name).hasMatch();
}

QString readRequest(const QString &device)
{
    return QStringLiteral("RD ") + device;
}

DeviceKind deviceKind(const HostLinkPatterns &patterns, const QString &name)
{
    if (!patterns.device.match(name).hasMatch())
        return DeviceKind::Neither;
    // The pattern's own capture may take a type letter for a hexadecimal digit ("CC2" as the
    // relay CC2), so the type is the longest one the name starts with.
    static const std::pair<QString, DeviceKind> types[] = {
        {QStringLiteral("MR"), DeviceKind::Bit},     {QStringLiteral("LR"), DeviceKind::Bit},
        {QStringLiteral("CR"), DeviceKind::Bit},     {QStringLiteral("VB"), DeviceKind::Bit},
        {QStringLiteral("TC"), DeviceKind::Neither}, {QStringLiteral("TS"), DeviceKind::Neither},
        {QStringLiteral("CC"), DeviceKind::Neither}, {QStringLiteral("CS"), DeviceKind::Neither},
        {QStringLiteral("DM"), DeviceKind::Word},    {QStringLiteral("EM"), DeviceKind::Word},
        {QStringLiteral("FM"), DeviceKind::Word},    {QStringLiteral("ZF"), DeviceKind::Word},
        {QStringLiteral("TM"), DeviceKind::Word},    {QStringLiteral("AT"), DeviceKind::Word},
        {QStringLiteral("CM"), DeviceKind::Word},    {QStringLiteral("VM"), DeviceKind::Word},
        {QStringLiteral("B"), DeviceKind::Bit},      {QStringLiteral("R"), DeviceKind::Bit},
        {QStringLiteral("W"), DeviceKind::Word},     {QStringLiteral("Z"), DeviceKind::Word},
    };
    const QString number = name.section(u'.', 0, 0);
    for (const auto &[type, kind] : types) {
        const auto hexDigit = [](QChar c) {
            return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
        };
        const QStringView rest = QStringView(number).mid(type.size());
        if (number.startsWith(type) && !rest.isEmpty() &&
            std::all_of(rest.begin(), rest.end(), hexDigit))
            return kind;
    }
    return DeviceKind::Bit; // a relay without its type letter
}

char16_t deviceFormat(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && dot + 1 < name.size() ? name[dot + 1].unicode() : u'U';
}

bool formatHolds(char16_t format, qint64 value)
{
    switch (format) {
    case u'S':
        return value >= -32768 && value <= 32767;
    case u'D':
        return value >= 0 && value <= 4294967295LL;
    case u'L':
        return value >= -2147483648LL && value <= 2147483647LL;
    default: // U and H
        return value >= 0 && value <= 65535;
    }
}

QString writeRequest(const QString &device, qint64 value)
{
    const QString text = deviceFormat(device) == u'H' ? QString::number(value, 16).toUpper()
                                                      : QString::number(value);
    return QStringLiteral("WR ") + device + u' ' + text;
}

QString setBitRequest(const QString &device)
{
    return QStringLiteral("ST ") + device;
}

QString resetBitRequest(const QString &device)
{
    return QStringLiteral("RS ") + device;
}

namespace {

// What \d and \s match in the patterns (no Unicode properties): ASCII digits; HT, LF, VT, FF,
// CR and the space.
bool isPatternDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool isPatternSpace(char16_t c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

} // namespace

// One pass, no backtracking and no stack, so a values line of any length up to the response
// bound gets its class (the regular-expression engine gives up on long ones).
bool matchesValuesForm(QStringView line)
{
    const qsizetype n = line.size();
    qsizetype i = 0;
    for (;;) {
        if (i < n && (line[i] == u'+' || line[i] == u'-'))
            ++i;
        const qsizetype digitsFrom = i;
        while (i < n && isPatternDigit(line[i].unicode()))
            ++i;
        if (i == digitsFrom)
            return false;
        if (i == n)
            return true;
        if (!isPatternSpace(line[i].unicode()))
            return false;
        ++i;
    }
}

qint32 classifyResponse(const HostLinkPatterns &patterns, const QString &line)
{
    if (matchesValuesForm(line))
        return line.contains(u' ') ? RESP_VALUES : RESP_VALUE;
    if (patterns.ok.match(line).hasMatch())
        return RESP_OK;
    const QRegularExpressionMatch error = patterns.error.match(line);
    if (!error.hasMatch())
        return RESP_INVALID;
    return error.captured(1).toInt();
}

// The values form admits separators other than the space (a tab, say) in a line it classes as
// one value; such a line holds several values.
Conversion toDeviceValue(const QString &line, qint32 &value)
{
    constexpr qint64 limit = qint64(1) << 31;
    qsizetype i = 0;
    bool negative = false;
    if (i < line.size() && (line[i] == u'+' || line[i] == u'-')) {
        negative = line[i] == u'-';
        ++i;
    }
    qint64 magnitude = 0;
    for (; i < line.size(); ++i) {
        const char16_t c = line[i].unicode();
        if (c < u'0' || c > u'9')
            return Conversion::SeveralValues;
        if (magnitude <= limit)
            magnitude = magnitude * 10 + (c - u'0');
    }
    if (magnitude > (negative ? limit : limit - 1))
        return Conversion::OutOfRange;
    value = qint32(negative ? -magnitude : magnitude);
    return Conversion::Value;
}

namespace {

// The failure of an operation whose answer had the wrong form or was an error response, with
// the trace line naming the operation as errorName.
std::pair<qint32, QString> failedReply(qint32 responseClass, const QString &operation,
                                       const QString &errorName, const QString &line)
{
    if (responseClass == RESP_VALUES || responseClass == RESP_VALUE || responseClass == RESP_OK)
        return {HLE_RESPONSE_MISMATCH, QStringLiteral("レスポンスがコマンドに対応していません(") +
                                           operation + QStringLiteral(", ") + line + u')'};
    if (responseClass == RESP_INVALID)
        return {HLE_BAD_RESPONSE, QStringLiteral("レスポンスが不正です(") + operation +
                                      QStringLiteral(", ") + line + u')'};
    return {HLE_ERROR_RESPONSE + responseClass, QStringLiteral("エラーレスポンスが返されました(") +
                                                    errorName + QStringLiteral(", ") + line + u')'};
}

} // namespace

ReadReply interpretReadResponse(const HostLinkPatterns &patterns, const QString &device,
                                const QString &line)
{
    qint32 responseClass = classifyResponse(patterns, line);
    if (responseClass == RESP_VALUE) {
        qint32 converted = 0;
        switch (toDeviceValue(line, converted)) {
        case Conversion::Value:
            return {HL_OK, converted,
                    QStringLiteral("デバイス値を取得 ") + device + QStringLiteral("->") + line};
        case Conversion::SeveralValues:
            responseClass = RESP_VALUES;
            break;
        case Conversion::OutOfRange:
            responseClass = RESP_INVALID;
            break;
        }
    }
    // "hlReadDeice" is the text the error response's line has always carried; log readers
    // match on it.
    const auto [code, trace] = failedReply(responseClass, QStringLiteral("hlReadDevice"),
                                           QStringLiteral("hlReadDeice"), line);
    return {code, 0, trace};
}

WriteReply interpretWriteResponse(const HostLinkPatterns &patterns, const QString &operation,
                                  const QString &success, const QString &line)
{
    const qint32 responseClass = classifyResponse(patterns, line);
    if (responseClass == RESP_OK)
        return {HL_OK, success};
    const auto [code, trace] = failedReply(responseClass, operation, operation, line);
    return {code, trace};
}

QString invalidDeviceNameTrace(const QString &operation, const QString &device)
{
    return QStringLiteral("指定されたデバイス名が不正です(") + operation + QStringLiteral(", ") +
           device + u')';
}

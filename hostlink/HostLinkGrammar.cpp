#include "HostLinkGrammar.h"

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
    if (responseClass == RESP_VALUES || responseClass == RESP_OK)
        return {HLE_RESPONSE_MISMATCH, 0,
                QStringLiteral("レスポンスがコマンドに対応していません(hlReadDevice, ") + line +
                    u')'};
    if (responseClass == RESP_INVALID)
        return {HLE_BAD_RESPONSE, 0,
                QStringLiteral("レスポンスが不正です(hlReadDevice, ") + line + u')'};
    // "hlReadDeice" is the text this trace line has always carried; log readers match on it.
    return {HLE_ERROR_RESPONSE + responseClass, 0,
            QStringLiteral("エラーレスポンスが返されました(hlReadDeice, ") + line + u')'};
}

QString invalidDeviceNameTrace(const QString &operation, const QString &device)
{
    return QStringLiteral("指定されたデバイス名が不正です(") + operation + QStringLiteral(", ") +
           device + u')';
}

/*
 * Judges device names, response lines and link codes by plain scanning, giving answers that a fuzz
 * target can hold the link's own against. The scanners keep an index into the string and accept
 * only when it reaches the end, so a stray trailing character makes them refuse. fail() reports a
 * broken invariant and aborts, which a fuzzer records as a crash; silence() drops the debug text.
 */
#include "FuzzChecks.h"

#include "DebugTools.h"
#include "PLCHostLink.h"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

// QChar::isDigit would also take the digits of other scripts; here only ASCII counts.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

bool isHexUpper(QChar c)
{
    return isDigit(c) || (c >= u'A' && c <= u'F');
}

// The regular expression's \s without Unicode properties: ASCII white space only.
bool isSpace(QChar c)
{
    return c == u' ' || (c >= u'\t' && c <= u'\r');
}

// [+-]?\d+ starting at i; moves i past it.
bool signedNumber(const QString &line, qsizetype &i)
{
    if (i < line.size() && (line[i] == u'+' || line[i] == u'-'))
        ++i;
    const qsizetype digits = i;
    while (i < line.size() && isDigit(line[i]))
        ++i;
    // On false, i may already stand past a sign; isValuesLine() gives up then, so it is not put
    // back.
    return i > digits;
}

// One or more signed numbers with exactly one white-space character between them: "1 -2" passes,
// while an empty line, "1 " and two spaces in a row do not.
bool isValuesLine(const QString &line)
{
    qsizetype i = 0;
    if (!signedNumber(line, i))
        return false;
    while (i < line.size()) {
        if (!isSpace(line[i]))
            return false;
        ++i;
        if (!signedNumber(line, i))
            return false;
    }
    return true;
}

} // namespace

bool isDeviceNameByHand(const QString &name)
{
    static const std::array<QString, 20> prefixes = {QString(),
                                                     QStringLiteral("R"),
                                                     QStringLiteral("B"),
                                                     QStringLiteral("MR"),
                                                     QStringLiteral("LR"),
                                                     QStringLiteral("CR"),
                                                     QStringLiteral("VB"),
                                                     QStringLiteral("DM"),
                                                     QStringLiteral("EM"),
                                                     QStringLiteral("FM"),
                                                     QStringLiteral("ZF"),
                                                     QStringLiteral("W"),
                                                     QStringLiteral("TM"),
                                                     QStringLiteral("Z"),
                                                     QStringLiteral("TC"),
                                                     QStringLiteral("TS"),
                                                     QStringLiteral("CC"),
                                                     QStringLiteral("CS"),
                                                     QStringLiteral("AT"),
                                                     QStringLiteral("CM")};
    // What follows a prefix: at least one upper-case hex digit, then the end, or a dot and one
    // suffix letter. "DM100.U" passes by the prefix DM, the digits 100 and the suffix U; "DM"
    // alone has no digits and fails.
    const auto restMatches = [&](qsizetype i) {
        const qsizetype digits = i;
        while (i < name.size() && isHexUpper(name[i]))
            ++i;
        if (i == digits)
            return false;
        if (i == name.size())
            return true;
        // The length is compared first, so name[i + 1] is read only when it exists.
        return i + 2 == name.size() && name[i] == u'.' &&
               QStringView(u"USDLH").contains(name[i + 1]);
    };
    // The empty prefix covers bare numbers. As A to F are digits too, "B10" matches both with it
    // and with B, so one match is enough and the order does not matter.
    for (const QString &prefix : prefixes) {
        if (name.startsWith(prefix) && restMatches(prefix.size()))
            return true;
    }
    return name.startsWith(u"VM") && restMatches(2);
}

int expectedClass(const QString &line)
{
    // The space decides between the two classes: "1 2" is RESP_VALUES, "12" is RESP_VALUE.
    if (isValuesLine(line))
        return line.contains(u' ') ? RESP_VALUES : RESP_VALUE;
    if (line == u"OK")
        return RESP_OK;
    // The class of an error line is its digit, so "E4" gives 4; "E3" and "E10" fall through to
    // RESP_INVALID.
    if (line.size() == 2 && line[0] == u'E' && QStringView(u"012456").contains(line[1]))
        return line[1].unicode() - u'0';
    return RESP_INVALID;
}

bool isTableCode(int code)
{
    switch (code) {
    case HLE_NO_SOCKET:
    case HLE_INIT:
    case HLE_CONNECT:
    case HLE_CONNECT_TIMEOUT:
    case HLE_BUSY:
    case HLE_NOT_CONNECTED:
    case HLE_CONNECTION_LOST:
    case HLE_RESPONSE_TIMEOUT:
    case HLE_RESPONSE_TOO_LONG:
    case HLE_DEVICE_NAME:
    case HLE_RESPONSE_MISMATCH:
    case HLE_BAD_RESPONSE:
        return true;
    default:
        // The block runs from HLE_ERROR_RESPONSE plus 0 to plus 6 without plus 3, the same digits
        // expectedClass() takes after the E.
        return code >= HLE_ERROR_RESPONSE && code <= HLE_ERROR_RESPONSE + 6 &&
               code != HLE_ERROR_RESPONSE + 3;
    }
}

void fail(const char *what, const QString &detail)
{
    std::fprintf(stderr, "invariant broken: %s\n", what);
    if (detail.isEmpty())
        std::abort();
    // Control characters escaped, so the report cannot disturb the terminal showing it.
    QByteArray shown;
    // At most 300 characters are shown; a newline appears as \x0a and DEL as \x7f.
    for (const QChar c : detail.left(300)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += "\\x" + QByteArray::number(c.unicode(), 16).rightJustified(2, '0');
        else
            shown += QString(c).toUtf8();
    }
    std::fprintf(stderr, "  %s\n", shown.constData());
    std::abort();
}

void silence(DebugTools &debug)
{
    debug.setSink([](const QString &) {});
}

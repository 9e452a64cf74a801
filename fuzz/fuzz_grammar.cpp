// The response grammar and the read's and the write's interpretations of a response line, for
// any text.
#include "FuzzChecks.h"
#include "HostLinkFakes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

// The line a read gets from its response: everything before the first CR LF.
QString responseLine(const QString &received)
{
    const qsizetype end = received.indexOf(u"\r\n");
    return end < 0 ? received : received.left(end);
}

// What the read must conclude from a line: HL_OK and the value, or the error code.
struct Verdict {
    qint32 result;
    qint32 code;
    qint64 value;
};

Verdict expectedRead(const QString &line)
{
    const int responseClass = expectedClass(line);
    if (responseClass == RESP_VALUE) {
        // One value, a sign and ASCII digits, if no other white space separates several.
        qsizetype i = line.startsWith(u'+') || line.startsWith(u'-') ? 1 : 0;
        bool several = false;
        qint64 magnitude = 0;
        for (; i < line.size(); ++i) {
            if (line[i] < u'0' || line[i] > u'9')
                several = true;
            else if (magnitude <= (qint64(1) << 32))
                magnitude = magnitude * 10 + (line[i].unicode() - u'0');
        }
        if (several)
            return {HL_FAILED, HLE_RESPONSE_MISMATCH, 0};
        const qint64 value = line.startsWith(u'-') ? -magnitude : magnitude;
        if (value < INT32_MIN || value > INT32_MAX)
            return {HL_FAILED, HLE_BAD_RESPONSE, 0};
        return {HL_OK, 0, value};
    }
    if (responseClass == RESP_VALUES || responseClass == RESP_OK)
        return {HL_FAILED, HLE_RESPONSE_MISMATCH, 0};
    if (responseClass == RESP_INVALID)
        return {HL_FAILED, HLE_BAD_RESPONSE, 0};
    return {HL_FAILED, HLE_ERROR_RESPONSE + responseClass, 0};
}

// What a write must conclude from a line: only "OK" succeeds.
qint32 expectedWriteCode(const QString &line)
{
    const int responseClass = expectedClass(line);
    if (responseClass == RESP_OK)
        return 0;
    if (responseClass == RESP_VALUE || responseClass == RESP_VALUES)
        return HLE_RESPONSE_MISMATCH;
    if (responseClass == RESP_INVALID)
        return HLE_BAD_RESPONSE;
    return HLE_ERROR_RESPONSE + responseClass;
}

void checkClass(const PLCHostLink &link, const QString &text)
{
    const qint32 responseClass = link.ParseResponse(text);
    check((responseClass >= RESP_VALUES && responseClass <= RESP_INVALID) ||
              (responseClass >= 0 && responseClass <= 6 && responseClass != 3),
          "response class outside -4..-1 and the error digits", text);
    check(responseClass == expectedClass(text), "response class differs from the grammar", text);
}

// The decimal form of a converted value is the line without its sign and leading zeros.
void checkDecimalForm(const QString &line, qint32 value)
{
    QStringView digits(line);
    const bool minus = digits.startsWith(u'-');
    if (minus || digits.startsWith(u'+'))
        digits = digits.mid(1);
    while (digits.size() > 1 && digits.startsWith(u'0'))
        digits = digits.mid(1);
    const qint64 wide = value;
    check(QString::number(wide < 0 ? -wide : wide) == digits, "value's digits differ from the line",
          line);
    check(value >= 0 || minus, "negative value from a line without a minus sign", line);
    check(value <= 0 || !minus, "positive value from a line with a minus sign", line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Lines near the response bound are the exchange target's business.
    const QByteArray bytes(reinterpret_cast<const char *>(data),
                           qsizetype(std::min<size_t>(size, 60000)));
    const QString latin1 = QString::fromLatin1(bytes);

    HostLinkRig rig;
    silence(rig.debug);
    // UTF-8 reaches characters beyond Latin-1 (full-width digits, Unicode spaces), which the
    // grammar's \d and \s do not admit.
    checkClass(rig.link, QString::fromUtf8(bytes));
    checkClass(rig.link, latin1);

    rig.peer.answer(bytes + "\r\n");
    const QString line = responseLine(latin1 + QStringLiteral("\r\n"));
    const Verdict expected = expectedRead(line);
    qint32 value = 12345;
    const qint32 result = rig.link.hlReadDevice(QStringLiteral("DM100"), value);
    check(result == HL_OK || result == HL_FAILED, "result neither 0 nor 1", line);
    check(result == expected.result, "read result differs from the line's class", line);
    if (result == HL_OK) {
        check(value == expected.value, "value differs from the line", line);
        check(rig.link.ParseResponse(line) == RESP_VALUE, "a value from a line not classed -3",
              line);
        checkDecimalForm(line, value);
    } else {
        check(value == 0, "value not 0 after a failed read", line);
        check(isTableCode(rig.link.linkLastError()), "error code outside the table", line);
        check(rig.link.linkLastError() == expected.code, "error code differs from the line", line);
    }
    check(rig.debug.callDepth() == 0, "call history not back to its depth", line);
    check(!rig.link.linkBusy(), "link left busy", line);

    const qint32 wrote = rig.link.hlSetBit(QStringLiteral("MR100"));
    const qint32 writeCode = expectedWriteCode(line);
    check(wrote == (writeCode == 0 ? HL_OK : HL_FAILED), "write result differs from the line",
          line);
    check(wrote == HL_OK || rig.link.linkLastError() == writeCode,
          "write's error code differs from the line", line);
    check(rig.debug.callDepth() == 0, "call history not back to its depth after a write", line);
    return 0;
}

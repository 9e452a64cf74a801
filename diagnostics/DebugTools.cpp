/*
 * Keeps a stack of the operations in progress and turns messages into time-stamped, escaped lines
 * for a replaceable sink. The stack is an array with a depth: entries below the depth are live,
 * those above it are left over from finished calls.
 */
#include "DebugTools.h"

#include "SafeText.h"
#include "StandardError.h"

#include <QDateTime>

DebugTools::DebugTools() : m_sink(writeLineToStandardError)
{
    DebugInit();
}

void DebugTools::DebugInit()
{
    m_callDepth = 0;
    m_callHistory = QStringList{QString()};
}

void DebugTools::PushCall(const QString &entry)
{
    // A slot is added only when the depth has reached the array's end; otherwise a stale one is
    // overwritten. Pushing A, popping it and pushing B leaves one slot, holding B.
    if (m_callHistory.size() - 1 < m_callDepth)
        m_callHistory.append(QString());
    m_callHistory[m_callDepth] = entry;
    ++m_callDepth;
}

void DebugTools::PopCall()
{
    if (m_callDepth > 0)
        --m_callDepth;
}

QString DebugTools::escapeMessage(const QString &message)
{
    return escapeUnsafe(message);
}

QString DebugTools::timeStamp()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    // Asking for the local offset makes the C library re-read the time-zone file, so it is asked
    // at most once a minute: a daylight-saving change still shows within a minute.
    if (!m_offsetKnown || qAbs(nowMs - m_offsetCheckedAtMs) >= 60000) {
        m_offsetSeconds = QDateTime::fromMSecsSinceEpoch(nowMs).offsetFromUtc();
        m_offsetCheckedAtMs = nowMs;
        m_offsetKnown = true;
    }
    constexpr qint64 day = 86400;
    // The second modulo keeps the result in 0..86399 when the offset takes the sum below zero:
    // 3600 - 18000 = -14400 becomes 72000, shown as 20:00:00.
    const qint64 secondOfDay = ((nowMs / 1000 + m_offsetSeconds) % day + day) % day;
    const int h = int(secondOfDay / 3600), m = int(secondOfDay / 60 % 60),
              s = int(secondOfDay % 60);
    const char stamp[] = {char('0' + h / 10), char('0' + h % 10), ':',
                          char('0' + m / 10), char('0' + m % 10), ':',
                          char('0' + s / 10), char('0' + s % 10)};
    return QString::fromLatin1(stamp, sizeof stamp);
}

void DebugTools::DebugLog(const QString &message)
{
    const QString line = timeStamp() + u' ' + escapeMessage(message);
    if (m_sink)
        m_sink(line);
}

void DebugTools::setSink(Sink sink)
{
    m_sink = std::move(sink);
}

/*
 * Drops, holds or writes each trace line according to the level. beginRead pushes a list, write
 * fills the innermost one, and endRead or dropRead pops it, so each beginRead needs one of the
 * two. endRead passes a failure to failed, which folds repeats into a run.
 */
#include "TraceFilter.h"

#include "PLCHostLink.h"
#include "ReadFailure.h"

void TraceFilter::write(const QString &line)
{
    if (m_level == TraceLevel::None)
        return;
    if (m_level == TraceLevel::Failures && !m_reads.isEmpty() && m_outside == 0)
        m_reads.last().append(line);
    else
        m_output(line);
}

void TraceFilter::beginRead()
{
    m_reads.append(QStringList());
}

void TraceFilter::endRead(bool ok, qint32 code)
{
    if (m_reads.isEmpty())
        return;
    const QStringList lines = m_reads.takeLast();
    if (m_level != TraceLevel::Failures)
        return;
    if (!ok) {
        failed(lines, code);
    } else if (m_run) {
        m_run.reset();
        writeOwn(QStringLiteral("読み込みが回復しました"));
    }
}

void TraceFilter::dropRead()
{
    if (!m_reads.isEmpty())
        m_reads.removeLast();
}

void TraceFilter::failed(const QStringList &lines, qint32 code)
{
    // A failed read with no line of its own (a busy refusal) still leaves one.
    const QString single = lines.isEmpty() ? readFailedWithCode(code) : QString();
    QStringList messages;
    // "09:05:01 message" is compared as "message"; with the time kept, no two failures would be
    // alike.
    for (const QString &line : lines)
        messages.append(line.section(u' ', 1)); // "hh:mm:ss message"
    if (!single.isEmpty())
        messages.append(single);

    const quint32 now = m_ticks.now();
    if (m_run && m_run->code == code && m_run->messages == messages) {
        ++m_run->count;
        if (TickSpan(m_run->reportedAt, now) >= kRepeatReportMs) {
            m_run->reportedAt = now;
            writeOwn(
                QStringLiteral("同じ失敗が %1 回続いています (%2)").arg(m_run->count).arg(code));
        }
        return;
    }
    m_run = Run{code, messages, 1, now};
    if (!single.isEmpty())
        writeOwn(single);
    for (const QString &line : lines)
        m_output(line);
}

void TraceFilter::writeOwn(const QString &message)
{
    // An outer read may still be holding lines. Without this guard the message, coming back
    // through write, would be held with them and lost if that read succeeds.
    const OutsideReads own(*this);
    m_log(message);
}

#include "TraceFilter.h"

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
    if (ok || m_level != TraceLevel::Failures)
        return;
    if (lines.isEmpty()) {
        const OutsideReads own(*this);
        m_log(readFailedWithCode(code));
        return;
    }
    for (const QString &line : lines)
        m_output(line);
}

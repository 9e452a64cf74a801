#include "TraceFilter.h"

void TraceFilter::write(const QString &line)
{
    if (m_level == TraceLevel::None)
        return;
    if (m_level == TraceLevel::Failures && m_depth > 0 && m_outside == 0)
        m_held.append(line);
    else
        m_output(line);
}

void TraceFilter::beginRead()
{
    ++m_depth;
}

void TraceFilter::endRead(bool ok)
{
    if (m_depth > 0)
        --m_depth;
    if (!ok) {
        for (const QString &line : std::as_const(m_held))
            m_output(line);
        m_held.clear();
    } else if (m_depth == 0) {
        m_held.clear();
    }
}

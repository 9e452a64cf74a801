#include "DebugTools.h"

#include <QTime>
#include <cstdio>

static void writeToStderr(const QString &line)
{
    const QByteArray bytes = line.toLocal8Bit() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

DebugTools::DebugTools() : m_sink(writeToStderr)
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
    QString escaped = message;
    escaped.replace(QChar(u'\r'), QStringLiteral("\\r"));
    escaped.replace(QChar(u'\n'), QStringLiteral("\\n"));
    return escaped;
}

void DebugTools::DebugLog(const QString &message)
{
    const QString line =
        QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + u' ' + escapeMessage(message);
    if (m_sink)
        m_sink(line);
}

void DebugTools::setSink(Sink sink)
{
    m_sink = std::move(sink);
}

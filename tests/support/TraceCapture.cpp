#include "TraceCapture.h"

#include <QRegularExpression>

TraceCapture::TraceCapture(DebugTools &debug)
{
    debug.setSink([this](const QString &line) {
        lines.append(line);
        messages.append(messageOf(line));
    });
}

QString TraceCapture::messageOf(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^[0-2]\\d:[0-5]\\d:[0-5]\\d "));
    const QRegularExpressionMatch match = stamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : line;
}

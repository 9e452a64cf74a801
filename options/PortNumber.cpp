#include "PortNumber.h"

#include <QRegularExpression>

std::optional<qint32> parsePort(const QString &text)
{
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral(" *([0-9]+) *")));
    const QRegularExpressionMatch match = digits.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const uint port = match.captured(1).toUInt(&ok);
    if (!ok || port < 1 || port > 65535)
        return std::nullopt;
    return qint32(port);
}

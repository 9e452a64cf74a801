#include "PictureName.h"

#include <QRegularExpression>

std::optional<PictureName> PictureName::parse(const QString &pattern, QString *error)
{
    const auto fail = [error](const char *what) -> std::optional<PictureName> {
        if (error)
            *error = QString::fromUtf8(what);
        return std::nullopt;
    };
    static const QRegularExpression placeholder(QStringLiteral("\\{n(?::([1-9]))?\\}"));
    const QRegularExpressionMatch m = placeholder.match(pattern);
    if (!m.hasMatch())
        return fail("one placeholder {n} or {n:W}, W from 1 to 9");
    PictureName name;
    name.m_before = pattern.left(m.capturedStart());
    name.m_after = pattern.mid(m.capturedEnd());
    name.m_width = m.captured(1).isEmpty() ? 0 : m.captured(1).toInt();
    const QString rest = name.m_before + name.m_after;
    if (rest.contains(u'{') || rest.contains(u'}'))
        return fail("one placeholder {n} or {n:W}, W from 1 to 9");
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    if (pattern.startsWith(u'/') || pattern.startsWith(u'\\') ||
        (pattern.size() >= 2 && pattern[1] == u':'))
        return fail("a name inside the picture folder, not an absolute path");
    for (const QString &component : pattern.split(separators))
        if (component == u"..")
            return fail("a name inside the picture folder, no '..'");
    return name;
}

QString PictureName::fileName(qint64 number) const
{
    QString digits = QString::number(number < 0 ? -number : number);
    if (digits.size() < m_width)
        digits.prepend(QString(m_width - digits.size(), u'0'));
    return m_before + (number < 0 ? QStringLiteral("-") : QString()) + digits + m_after;
}

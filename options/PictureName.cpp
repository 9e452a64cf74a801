#include "PictureName.h"

#include <QRegularExpression>
#include <limits>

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

std::optional<qint64> PictureName::numberOf(const QString &name) const
{
    // On Windows the pattern's separators may be either; names are compared with '/'.
    const auto slashed = [](QString text) { return text.replace(u'\\', u'/'); };
    const QString before = slashed(m_before), after = slashed(m_after);
    if (name.size() <= before.size() + after.size() || !name.startsWith(before) ||
        !name.endsWith(after))
        return std::nullopt;
    const QString middle = name.mid(before.size(), name.size() - before.size() - after.size());
    const bool negative = middle.startsWith(u'-');
    const QStringView digits = QStringView(middle).mid(negative ? 1 : 0);
    if (digits.isEmpty() || digits.size() > 10)
        return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const qint64 magnitude = digits.toLongLong();
    const qint64 number = negative ? -magnitude : magnitude;
    if (number < std::numeric_limits<qint32>::min() || number > std::numeric_limits<quint32>::max())
        return std::nullopt;
    if (slashed(fileName(number)) != name)
        return std::nullopt;
    return number;
}

int PictureName::depth() const
{
    return int((m_before + m_after).count(u'/') + (m_before + m_after).count(u'\\'));
}

QString PictureName::fileName(qint64 number) const
{
    QString digits = QString::number(number < 0 ? -number : number);
    if (digits.size() < m_width)
        digits.prepend(QString(m_width - digits.size(), u'0'));
    return m_before + (number < 0 ? QStringLiteral("-") : QString()) + digits + m_after;
}

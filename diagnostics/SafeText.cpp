/*
 * Classifies characters by UTF-16 code unit and rewrites the unsafe ones as visible ASCII escapes,
 * so the result holds none of them.
 */
#include "SafeText.h"

#include <algorithm>

bool isUnsafeCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029 ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

QString escapeUnsafe(const QString &text)
{
    // Text with nothing to escape is returned as it came, without building a second string.
    if (std::none_of(text.begin(), text.end(), isUnsafeCharacter))
        return text;
    static constexpr char hex[] = "0123456789ABCDEF";
    const auto digit = [](char16_t u, int shift) { return QLatin1Char(hex[(u >> shift) & 0xF]); };
    QString escaped;
    escaped.reserve(text.size() + 16);
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (c == u'\r')
            escaped += QLatin1String("\\r");
        else if (c == u'\n')
            escaped += QLatin1String("\\n");
        else if (!isUnsafeCharacter(c))
            escaped += c;
        else if (u < 0x20 || u == 0x7F)
            escaped += QLatin1String("\\x") + digit(u, 4) + digit(u, 0);
        else
            escaped +=
                QLatin1String("\\u") + digit(u, 12) + digit(u, 8) + digit(u, 4) + digit(u, 0);
    }
    return escaped;
}

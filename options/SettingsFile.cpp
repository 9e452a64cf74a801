#include "SettingsFile.h"

#include "SafeText.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <algorithm>

namespace {

// A settings file is a few dozen lines; anything this large is not one.
constexpr qint64 kMaxBytes = 1024 * 1024;

} // namespace

SettingsFile parseSettings(const QString &fileName, const QByteArray &bytes)
{
    SettingsFile result;
    const auto fail = [&](int line, const QString &what) {
        result.entries.clear();
        // The file's own text reaches a terminal through the message: escaped.
        result.error = escapeUnsafe(QStringLiteral("%1:%2: %3").arg(fileName).arg(line).arg(what));
        return result;
    };
    bool inStation = false;
    bool stationSeen = false;
    QHash<QString, int> firstLine;
    const QList<QByteArray> lines = bytes.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        // A file with CR-only line endings would otherwise be one line: the comment that starts
        // it would hide every key, and the station would start on its defaults.
        if (raw.contains('\r'))
            return fail(number, QStringLiteral("a carriage return not followed by a line feed "
                                               "(lines end with LF or CR LF)"));
        if (number == 1 && raw.startsWith("\xEF\xBB\xBF"))
            raw.remove(0, 3);
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(raw);
        if (decoder.hasError())
            return fail(number, QStringLiteral("not valid UTF-8"));
        const QString line = text.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        if (line.startsWith(u'[')) {
            if (!line.endsWith(u']'))
                return fail(number, QStringLiteral("a section header must end with ]"));
            const QString section = line.mid(1, line.size() - 2).trimmed();
            if (section != u"station")
                return fail(number,
                            QStringLiteral("unknown section [%1] (only [station])").arg(section));
            if (stationSeen)
                return fail(number, QStringLiteral("section [station] given twice"));
            stationSeen = inStation = true;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            return fail(number, QStringLiteral("not a 'key = value' line"));
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.isEmpty())
            return fail(number, QStringLiteral("no key before '='"));
        if (!inStation)
            return fail(number, QStringLiteral("'%1' outside the [station] section").arg(key));
        if (std::any_of(value.begin(), value.end(), isUnsafeCharacter))
            return fail(
                number,
                QStringLiteral(
                    "a control, separator or bidirectional character in the value of '%1': '%2'")
                    .arg(key, value));
        if (const auto seen = firstLine.constFind(key); seen != firstLine.cend())
            return fail(number,
                        QStringLiteral("'%1' given twice (first on line %2)").arg(key).arg(*seen));
        firstLine.insert(key, number);
        result.entries.append({key, value, number});
    }
    return result;
}

SettingsFile readSettingsFile(const QString &fileName)
{
    SettingsFile result;
    const QFileInfo info(fileName);
    if (info.exists() && !info.isFile()) {
        result.error = QStringLiteral("%1: not a regular file").arg(fileName);
        return result;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        result.error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return result;
    }
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (bytes.size() > kMaxBytes) {
        result.error = QStringLiteral("%1: larger than 1 MiB, not a settings file").arg(fileName);
        return result;
    }
    if (file.error() != QFileDevice::NoError) {
        result.error = QStringLiteral("%1: %2").arg(fileName, file.errorString());
        return result;
    }
    return parseSettings(fileName, bytes);
}

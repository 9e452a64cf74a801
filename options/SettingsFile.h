#pragma once

#include <QList>
#include <QString>

// One `key = value` line of a settings file.
struct SettingsEntry {
    QString key;
    QString value;
    int line = 0;
};

// What a settings file holds, or the one line that says why it cannot be used:
// "FILE:LINE: what is wrong", or "FILE: reason" when the file cannot be read at all.
struct SettingsFile {
    QList<SettingsEntry> entries;
    QString error;
};

// The dialect: UTF-8; blank lines; comment lines starting with # or ;; one section [station];
// `key = value` lines, the key and the value trimmed, the value the rest of the line, unquoted.
// Lines end with LF or CR LF; a CR anywhere else is an error. A value holding a character that
// isUnsafeCharacter() names is an error; the error line has such characters escapeUnsafe()d.
// Keys are checked for form and duplicates here; their names and values are the option table's.
SettingsFile parseSettings(const QString &fileName, const QByteArray &bytes);
SettingsFile readSettingsFile(const QString &fileName);

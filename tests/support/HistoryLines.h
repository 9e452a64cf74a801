#pragma once

// A history file's lines as its readers take them.

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// The whole file; empty when it cannot be read.
inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each line parsed, a null object for one that does not parse; the text after the last newline,
// if any, is a line too.
inline QList<QJsonObject> parsedLines(const QByteArray &bytes)
{
    QList<QByteArray> lines = bytes.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    QList<QJsonObject> records;
    for (const QByteArray &line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        records.append(error.error == QJsonParseError::NoError && document.isObject()
                           ? document.object()
                           : QJsonObject());
    }
    return records;
}

inline QStringList eventsOf(const QList<QJsonObject> &records)
{
    QStringList events;
    for (const QJsonObject &record : records)
        events.append(record.value(QStringLiteral("event")).toString());
    return events;
}

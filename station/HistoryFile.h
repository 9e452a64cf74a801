#pragma once

#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

// The history's file as its writer uses it: opened for appending, each record added by one write
// and made durable before the call returns. One implementation per platform
// (HistoryFile_posix.cpp, HistoryFile_windows.cpp); tests put a failing one in its place.
class HistoryFile
{
  public:
    virtual ~HistoryFile() = default;

    // Opens the file for appending, creating it if need be; false with the system's words.
    virtual bool open(QString &error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    // The file's bytes, from the open on.
    virtual qint64 size() const = 0;
    // Its last byte, none when it is empty or cannot be read.
    virtual std::optional<char> lastByte() = 0;
    // One write, then the data made durable (fdatasync, FlushFileBuffers). On failure nothing of
    // bytes is left in the file, or, where that cannot be undone, the file is closed.
    virtual bool append(QByteArrayView bytes, QString &error) = 0;
    // Renames from to to, replacing to, as one step the file system keeps whole.
    virtual bool rename(const QString &from, const QString &to, QString &error) = 0;
};

std::unique_ptr<HistoryFile> systemHistoryFile(const QString &path);

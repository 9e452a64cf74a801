#pragma once

#include "HistoryFile.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

// What the history's writer has done, for the metrics and the status.
struct HistoryCounts {
    quint64 written = 0;  // records in the file
    quint64 dropped = 0;  // the oldest, given up while writing failed and the queue was full
    quint64 failures = 0; // writes that failed, each try counted
    QString failing;      // why writing fails now; empty while it works
};

// Writes the history's records on a thread of its own, in the order they were given, each with
// one write made durable before the next, so the window never waits for the disk and a power
// loss cuts at most the last line. While writing fails the records wait, up to queueLimit, the
// oldest then dropped and counted; the writer tries again every retryInterval. The file is
// renamed FILE.1 (FILE.1 to FILE.2 ... up to FILE.keep, which is dropped) before a record that
// would take it past maxBytes.
class HistoryWriter
{
  public:
    struct Settings {
        QString path;
        qint64 maxBytes = 64 * 1024 * 1024;
        int keep = 8;
        qsizetype queueLimit = 10000;
        std::chrono::milliseconds retryInterval{1000};
    };

    // A null file is the system's file at settings.path.
    explicit HistoryWriter(Settings settings, std::unique_ptr<HistoryFile> file = {});
    // Writes what waits unless writing fails, then stops the thread.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter &) = delete;
    HistoryWriter &operator=(const HistoryWriter &) = delete;

    // At start-up, on the caller's thread: opens the file, ends a line a crash cut short with a
    // newline of its own, and starts the thread. False, with what the system said, when the file
    // cannot be opened or written.
    bool open(QString &error);
    // One record, a whole line with its newline; never waits for the file.
    void append(QByteArray line);
    // Waits until every record given so far is written, a write has failed and the writer waits
    // to try again (not since a retryNow), or the time is up; true when all are written.
    bool drain(std::chrono::milliseconds timeout);
    // Tries a failing write again now rather than at the next retry.
    void retryNow();
    HistoryCounts counts() const;
    // Runs on the writer's thread when writing starts to fail, or works again.
    void setFailingChanged(std::function<void()> callback);

  private:
    struct Record {
        quint64 sequence;
        QByteArray line;
    };
    bool openFile(QString &error);
    void run();
    bool write(const QByteArray &line, QString &error);
    bool rotate(QString &error);
    QString rotated(int n) const;

    const Settings m_settings;
    const std::unique_ptr<HistoryFile> m_file;
    std::function<void()> m_failingChanged;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;    // a record, a retry or the end
    std::condition_variable m_written; // the queue emptied, or a write failed
    std::deque<Record> m_queue;        // the front is the one being written
    quint64 m_nextSequence = 0;
    HistoryCounts m_counts;
    bool m_retry = false;
    bool m_waitingToRetry = false;
    bool m_stop = false;
    std::thread m_thread;
};

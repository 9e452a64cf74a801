/*
 * Passes records from append() to one writer thread through a queue guarded by m_mutex. run()
 * copies the front record, writes it with the lock released, then locks again to note the outcome,
 * so callers do not wait for the disk. m_file has no lock: open() uses it before the thread
 * starts, and from then on only that thread does.
 */
#include "HistoryWriter.h"

HistoryWriter::HistoryWriter(Settings settings, std::unique_ptr<HistoryFile> file)
    : m_settings(std::move(settings)),
      m_file(file ? std::move(file) : systemHistoryFile(m_settings.path))
{}

HistoryWriter::~HistoryWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock, so the writer cannot miss it between testing its condition and going
        // to sleep.
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

bool HistoryWriter::open(QString &error)
{
    if (!openFile(error))
        return false;
    m_thread = std::thread([this] { run(); });
    return true;
}

bool HistoryWriter::openFile(QString &error)
{
    if (!m_file->open(error))
        return false;
    // What a power loss cut short stands alone on its line; every line after it parses.
    if (const std::optional<char> last = m_file->lastByte(); last && *last != '\n')
        return m_file->append("\n", error);
    return true;
}

void HistoryWriter::setFailingChanged(std::function<void()> callback)
{
    const std::lock_guard lock(m_mutex);
    m_failingChanged = std::move(callback);
}

void HistoryWriter::append(QByteArray line)
{
    {
        const std::lock_guard lock(m_mutex);
        // With a limit of 3 and records 5, 6 and 7 waiting, record 8 pushes out 5, even if 5 is
        // being written just then; run() settles that case by sequence.
        if (qsizetype(m_queue.size()) >= m_settings.queueLimit) {
            m_queue.pop_front();
            ++m_counts.dropped;
        }
        m_queue.push_back({m_nextSequence++, std::move(line)});
    }
    m_wake.notify_one();
}

bool HistoryWriter::drain(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    // m_waitingToRetry stays set until the writer wakes, so m_retry is tested too; otherwise a
    // drain right after retryNow() would return before the new try.
    m_written.wait_for(lock, timeout,
                       [this] { return m_queue.empty() || (m_waitingToRetry && !m_retry); });
    return m_queue.empty();
}

void HistoryWriter::retryNow()
{
    {
        const std::lock_guard lock(m_mutex);
        m_retry = true;
    }
    m_wake.notify_one();
}

HistoryCounts HistoryWriter::counts() const
{
    const std::lock_guard lock(m_mutex);
    return m_counts;
}

void HistoryWriter::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_counts.failing.isEmpty()) {
            m_waitingToRetry = true;
            m_written.notify_all();
            m_wake.wait_for(lock, m_settings.retryInterval, [this] { return m_retry || m_stop; });
            m_waitingToRetry = false;
            m_retry = false;
        }
        m_wake.wait(lock, [this] { return !m_queue.empty() || m_stop; });
        // At the end what waits is still written, unless writing fails.
        if (m_queue.empty() || (m_stop && !m_counts.failing.isEmpty()))
            return;
        // The record stays queued while it is written, so drain() cannot see an empty queue too
        // early.
        const Record record = m_queue.front();
        lock.unlock();
        QString error;
        const bool ok = write(record.line, error);
        lock.lock();
        const bool wasFailing = !m_counts.failing.isEmpty();
        if (ok) {
            // If append() dropped record 5 during its write, the front is now 6, which must stay;
            // 5 reached the file, so its drop is taken back.
            if (!m_queue.empty() && m_queue.front().sequence == record.sequence)
                m_queue.pop_front();
            else
                --m_counts.dropped; // dropped from the queue while it was written after all
            ++m_counts.written;
            m_counts.failing.clear();
        } else {
            ++m_counts.failures;
            m_counts.failing = error;
        }
        if (m_queue.empty())
            m_written.notify_all();
        // Called only on a change of state, and unlocked, so the callback may use counts() or
        // append() without a deadlock.
        if (wasFailing != !ok && m_failingChanged) {
            const std::function<void()> changed = m_failingChanged;
            lock.unlock();
            changed();
            lock.lock();
        }
    }
}

QString HistoryWriter::rotated(int n) const
{
    return m_settings.path + u'.' + QString::number(n);
}

bool HistoryWriter::rotate(QString &error)
{
    // An open handle would follow the file to its new name, and later records would land in
    // FILE.1.
    m_file->close();
    // From the oldest down, each renamed over the next, so FILE.keep is the one replaced.
    for (int n = m_settings.keep - 1; n >= 1; --n) {
        QString ignored; // a gap in the numbers is no reason to stop
        (void)m_file->rename(rotated(n), rotated(n + 1), ignored);
    }
    // On failure the file stays closed, so the next write() opens it again first.
    return m_file->rename(m_settings.path, rotated(1), error) && m_file->open(error);
}

bool HistoryWriter::write(const QByteArray &line, QString &error)
{
    if (!m_file->isOpen() && !openFile(error))
        return false;
    // With maxBytes at 100, a file of 90 bytes takes a line of 10 but is rotated for one of 11. An
    // empty file takes a line of any length, since rotating would gain nothing.
    if (m_file->size() > 0 && m_file->size() + line.size() > m_settings.maxBytes && !rotate(error))
        return false;
    return m_file->append(line, error);
}

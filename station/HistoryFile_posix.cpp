#include "HistoryFile.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <system_error>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

// So that a rename survives a power loss, its folder's entry is made durable too.
void syncFolder(const QString &path)
{
    const int fd = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    (void)::fsync(fd);
    ::close(fd);
}

class PosixHistoryFile : public HistoryFile
{
  public:
    explicit PosixHistoryFile(QString path) : m_path(std::move(path)) {}
    ~PosixHistoryFile() override { close(); }

    bool open(QString &error) override
    {
        close();
        int fd;
        do
            fd = ::open(QFile::encodeName(m_path).constData(),
                        O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
        while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            error = errnoText(errno);
            return false;
        }
        struct stat st;
        const bool known = ::fstat(fd, &st) == 0;
        if (!known || !S_ISREG(st.st_mode)) {
            error = known ? QStringLiteral("not a regular file") : errnoText(errno);
            ::close(fd);
            return false;
        }
        m_fd = fd;
        m_size = st.st_size;
        return true;
    }

    void close() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    bool isOpen() const override { return m_fd >= 0; }
    qint64 size() const override { return m_size; }

    std::optional<char> lastByte() override
    {
        char last;
        if (m_size <= 0 || ::pread(m_fd, &last, 1, m_size - 1) != 1)
            return std::nullopt;
        return last;
    }

    bool append(QByteArrayView bytes, QString &error) override
    {
        ssize_t n = writeSome(bytes);
        int failure = n < 0 ? errno : 0;
        if (n >= 0 && n < bytes.size()) {
            // A short write: the next one says why (a full disk, a size limit), or, the space
            // found after all, writes the rest.
            const ssize_t rest = writeSome(bytes.sliced(n));
            failure = rest < 0 ? errno : rest + n < bytes.size() ? ENOSPC : 0;
            n += std::max<ssize_t>(rest, 0);
        }
        if (failure == 0 && ::fdatasync(m_fd) != 0)
            failure = errno;
        if (failure != 0) {
            // A part written, or written but not durable, is taken back: the record is written
            // again whole. Where even that fails the file is closed, and opened again, its cut
            // line ended, before the next try.
            if (n > 0 && ::ftruncate(m_fd, m_size) != 0)
                close();
            error = errnoText(failure);
            return false;
        }
        m_size += bytes.size();
        return true;
    }

    bool rename(const QString &from, const QString &to, QString &error) override
    {
        if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
            error = errnoText(errno);
            return false;
        }
        syncFolder(to);
        return true;
    }

  private:
    ssize_t writeSome(QByteArrayView bytes)
    {
        ssize_t n;
        do
            n = ::write(m_fd, bytes.data(), size_t(bytes.size()));
        while (n < 0 && errno == EINTR);
        return n;
    }

    const QString m_path;
    int m_fd = -1;
    qint64 m_size = 0;
};

} // namespace

std::unique_ptr<HistoryFile> systemHistoryFile(const QString &path)
{
    return std::make_unique<PosixHistoryFile>(path);
}

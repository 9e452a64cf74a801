#include "PictureFile.h"

#include "JpegStructure.h"

#include <QFile>
#include <system_error>

// The one place that talks to the operating system about picture files. Windows belongs in its
// own branch here: CreateFileW (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE), then
// GetFileType == FILE_TYPE_DISK on the handle before any ReadFile, and
// GetFileInformationByHandle for the identity (its file index for the inode).
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#else
#include <QDateTime>
#include <QFileInfo>
#endif

namespace {

PictureFile refusedFile(RefusalReason reason, QString error)
{
    return {QByteArray(), reason, std::move(error)};
}

QString overBudget(qint64 size, qint64 maxBytes)
{
    return QStringLiteral("a file of %1 MiB is over the %2 MiB budget")
        .arg(mebibytesText(size), mebibytesText(maxBytes));
}

const QString kChanged = QStringLiteral("the file changed while it was read");

#ifdef Q_OS_UNIX

QString errnoText(int error)
{
    return QString::fromStdString(std::error_code(error, std::generic_category()).message());
}

qint64 nanoseconds(const timespec &t)
{
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity identityOf(const struct stat &st)
{
    return {qint64(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
            quint64(st.st_dev), quint64(st.st_ino)};
}

// Closes the descriptor on every path out.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

ssize_t readSome(int fd, char *into, size_t count)
{
    ssize_t n;
    do
        n = ::read(fd, into, count);
    while (n < 0 && errno == EINTR);
    return n;
}

#endif

} // namespace

#ifdef Q_OS_UNIX

std::optional<FileIdentity> regularFileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identityOf(st);
}

PictureFile readPictureFile(const QString &path, qint64 maxBytes,
                            const std::function<void()> &afterFirstRead)
{
    Descriptor file;
    do
        file.fd = ::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        const int error = errno;
        return refusedFile(error == ENOENT ? RefusalReason::Missing : RefusalReason::Unreadable,
                           errnoText(error));
    }
    struct stat before;
    if (::fstat(file.fd, &before) != 0)
        return refusedFile(RefusalReason::Unreadable, errnoText(errno));
    if (S_ISDIR(before.st_mode))
        return refusedFile(RefusalReason::NotRegularFile,
                           QStringLiteral("a directory, not a regular file"));
    if (!S_ISREG(before.st_mode))
        return refusedFile(RefusalReason::NotRegularFile, QStringLiteral("not a regular file"));
    const qint64 size = before.st_size;
    if (size == 0)
        return refusedFile(RefusalReason::Incomplete, QStringLiteral("empty file"));
    if (size > maxBytes)
        return refusedFile(RefusalReason::OverBudget, overBudget(size, maxBytes));

    // Read rather than mapped: a mapped file that shrinks under us (replaced on a share) would
    // fault on access.
    QByteArray bytes(size, Qt::Uninitialized);
    qint64 done = 0;
    bool first = true;
    while (done < size) {
        const ssize_t n = readSome(file.fd, bytes.data() + done, size_t(size - done));
        if (n < 0)
            return refusedFile(RefusalReason::Unreadable,
                               QStringLiteral("read error: ") + errnoText(errno));
        if (n == 0)
            return refusedFile(RefusalReason::ChangedWhileRead, kChanged); // it shrank
        done += n;
        if (first && afterFirstRead)
            afterFirstRead();
        first = false;
    }
    char more;
    const ssize_t extra = readSome(file.fd, &more, 1);
    struct stat after;
    if (extra != 0 || ::fstat(file.fd, &after) != 0 || identityOf(after) != identityOf(before))
        return refusedFile(RefusalReason::ChangedWhileRead, kChanged);
    return {bytes, RefusalReason::None, QString()};
}

#else

// Elsewhere for now: Qt's file classes, with the check made on the path before the open.
std::optional<FileIdentity> regularFileIdentity(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return FileIdentity{info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000,
                        info.metadataChangeTime().toMSecsSinceEpoch() * 1000000, 0, 0};
}

PictureFile readPictureFile(const QString &path, qint64 maxBytes,
                            const std::function<void()> &afterFirstRead)
{
    const QFileInfo info(path);
    if (!info.exists())
        return refusedFile(RefusalReason::Missing, QStringLiteral("No such file or directory"));
    if (info.isDir())
        return refusedFile(RefusalReason::NotRegularFile,
                           QStringLiteral("a directory, not a regular file"));
    if (!info.isFile())
        return refusedFile(RefusalReason::NotRegularFile, QStringLiteral("not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return refusedFile(RefusalReason::Unreadable, file.errorString());
    const qint64 size = file.size();
    if (size == 0)
        return refusedFile(RefusalReason::Incomplete, QStringLiteral("empty file"));
    if (size > maxBytes)
        return refusedFile(RefusalReason::OverBudget, overBudget(size, maxBytes));
    QByteArray bytes = file.read(size);
    if (afterFirstRead)
        afterFirstRead();
    if (bytes.size() != size || !file.atEnd() || QFileInfo(path).size() != size)
        return refusedFile(RefusalReason::ChangedWhileRead, kChanged);
    return {bytes, RefusalReason::None, QString()};
}

#endif

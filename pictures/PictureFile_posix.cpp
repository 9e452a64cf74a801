/*
 * Reads picture files through POSIX calls and takes their identity from stat data. A read opens
 * the path once and from then on asks only the descriptor: check type and size, fill the caller's
 * buffer, then compare the identity with the one taken before. Both public functions build
 * identities the same way, so theirs can be compared.
 */
#include "PictureFile.h"
#include "PictureFileRefusals.h"

#include <QFile>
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

qint64 nanoseconds(const timespec &t)
{
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
}

FileIdentity identityOf(const struct stat &st)
{
    return {qint64(st.st_size), nanoseconds(st.st_mtim), nanoseconds(st.st_ctim),
            quint64(st.st_dev), quint64(st.st_ino)};
}

// Closes the descriptor on every path out.
struct Descriptor {
    // -1 means nothing is open; 0 is a valid descriptor, hence the test for >= 0.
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
    // A signal may interrupt the call before any byte arrives, which is no failure. The count can
    // be less than asked, and 0 means end of file.
    do
        n = ::read(fd, into, count);
    while (n < 0 && errno == EINTR);
    return n;
}

} // namespace

std::optional<FileIdentity> regularFileIdentity(const QString &path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return identityOf(st);
}

PictureFile readPictureFile(const QString &path, qint64 maxBytes, QByteArray &buffer,
                            const std::function<void()> &afterFirstRead)
{
    Descriptor file;
    do
        file.fd = ::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (file.fd < 0 && errno == EINTR);
    if (file.fd < 0) {
        // Saved first, because later calls may overwrite errno.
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
    // Tested before the buffer is resized, so an oversized file costs no memory; a file of exactly
    // maxBytes passes.
    if (size > maxBytes)
        return refusedFile(RefusalReason::OverBudget, overBudget(size, maxBytes));

    // Read rather than mapped: a mapped file that shrinks under us (replaced on a share) would
    // fault on access.
    buffer.resize(qsizetype(size));
    // Taken after the resize, which may move the data. The returned view points here too, so it
    // holds only until the buffer is next changed.
    char *const bytes = buffer.data();
    qint64 done = 0;
    bool first = true;
    while (done < size) {
        // Short reads add up: for 10 bytes, a read of 6 is followed by one asking for the last 4
        // at offset 6.
        const ssize_t n = readSome(file.fd, bytes + done, size_t(size - done));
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
    // One byte past the expected size must not exist: getting one means the file grew. The
    // identity check then catches a rewrite of equal length by its times.
    const ssize_t extra = readSome(file.fd, &more, 1);
    struct stat after;
    if (extra != 0 || ::fstat(file.fd, &after) != 0 || identityOf(after) != identityOf(before))
        return refusedFile(RefusalReason::ChangedWhileRead, kChanged);
    return {QByteArrayView(bytes, qsizetype(size)), RefusalReason::None, QString(),
            identityOf(after)};
}

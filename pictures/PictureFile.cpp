#include "PictureFile.h"

#include "JpegStructure.h"

#include <QFile>
#include <system_error>

// The one place that talks to the operating system about picture files: POSIX, and Windows
// (CreateFileW, then GetFileType == FILE_TYPE_DISK on the handle before any read; its file index
// could stand for the inode in the identity).
#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

namespace {

PictureFile refusedFile(RefusalReason reason, QString error)
{
    return {QByteArrayView(), reason, std::move(error)};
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

PictureFile readPictureFile(const QString &path, qint64 maxBytes, QByteArray &buffer,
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
    buffer.resize(qsizetype(size));
    char *const bytes = buffer.data();
    qint64 done = 0;
    bool first = true;
    while (done < size) {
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
    const ssize_t extra = readSome(file.fd, &more, 1);
    struct stat after;
    if (extra != 0 || ::fstat(file.fd, &after) != 0 || identityOf(after) != identityOf(before))
        return refusedFile(RefusalReason::ChangedWhileRead, kChanged);
    return {QByteArrayView(bytes, qsizetype(size)), RefusalReason::None, QString()};
}

#elif defined(Q_OS_WIN)

namespace {

PictureResult openOnWindows(const QString &path, QFile &file, BY_HANDLE_FILE_INFORMATION &info)
{
    // The wide-character call, so a path outside the ANSI code page still opens. Opening never
    // waits on Windows (a busy pipe fails at once); the handle's type tells a disk file from a
    // pipe or a device, and backup semantics let a folder open so it can be named as one.
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE handle = ::CreateFileW(native.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return PictureResult::refused(RefusalReason::Missing,
                                          QStringLiteral("No such file or directory"));
        return PictureResult::refused(RefusalReason::Unreadable, qt_error_string(int(error)));
    }
    info = {};
    PictureResult refusal;
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        refusal = PictureResult::refused(RefusalReason::NotRegularFile,
                                         QStringLiteral("not a regular file"));
    else if (!::GetFileInformationByHandle(handle, &info))
        refusal = PictureResult::refused(RefusalReason::Unreadable,
                                         qt_error_string(int(::GetLastError())));
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = PictureResult::refused(RefusalReason::NotRegularFile,
                                         QStringLiteral("a directory, not a regular file"));
    if (refusal.reason != RefusalReason::None) {
        ::CloseHandle(handle);
        return refusal;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return PictureResult::refused(RefusalReason::Unreadable,
                                      QStringLiteral("cannot open the file"));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return PictureResult::refused(RefusalReason::Unreadable, file.errorString());
    }
    return {};
}

QDateTime changeTimeOnWindows(const QFileInfo &info)
{
    const std::wstring native = QDir::toNativeSeparators(info.filePath()).toStdWString();
    HANDLE handle = ::CreateFileW(native.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return {};
    FILE_BASIC_INFO basic = {};
    const bool known = ::GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic);
    ::CloseHandle(handle);
    if (!known)
        return {};
    // 100-nanosecond ticks since 1601-01-01 UTC.
    constexpr qint64 ticksTo1970 = 116444736000000000;
    return QDateTime::fromMSecsSinceEpoch((basic.ChangeTime.QuadPart - ticksTo1970) / 10000,
                                          Qt::UTC);
}

// The file as its handle sees it: one that another writer changed, however it kept its size, or
// that is another file by now, differs.
bool sameFile(const BY_HANDLE_FILE_INFORMATION &a, const BY_HANDLE_FILE_INFORMATION &b)
{
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           a.ftLastWriteTime.dwHighDateTime == b.ftLastWriteTime.dwHighDateTime &&
           a.ftLastWriteTime.dwLowDateTime == b.ftLastWriteTime.dwLowDateTime &&
           a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

} // namespace

std::optional<FileIdentity> regularFileIdentity(const QString &path)
{
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    return FileIdentity{info.size(), info.lastModified().toMSecsSinceEpoch() * 1000000,
                        changeTimeOnWindows(info).toMSecsSinceEpoch() * 1000000, 0, 0};
}

PictureFile readPictureFile(const QString &path, qint64 maxBytes, QByteArray &buffer,
                            const std::function<void()> &afterFirstRead)
{
    QFile file;
    BY_HANDLE_FILE_INFORMATION before;
    if (PictureResult refusal = openOnWindows(path, file, before);
        refusal.reason != RefusalReason::None)
        return refusedFile(refusal.reason, refusal.error);
    const qint64 size = file.size();
    if (size == 0)
        return refusedFile(RefusalReason::Incomplete, QStringLiteral("empty file"));
    if (size > maxBytes)
        return refusedFile(RefusalReason::OverBudget, overBudget(size, maxBytes));
    buffer.resize(qsizetype(size));
    const qint64 got = file.read(buffer.data(), size);
    if (got < 0)
        return refusedFile(RefusalReason::Unreadable,
                           QStringLiteral("read error: ") + file.errorString());
    if (afterFirstRead)
        afterFirstRead();
    char more;
    BY_HANDLE_FILE_INFORMATION after = {};
    const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    if (got != size || file.read(&more, 1) != 0 || !::GetFileInformationByHandle(handle, &after) ||
        !sameFile(before, after))
        return refusedFile(RefusalReason::ChangedWhileRead, kChanged);
    return {QByteArrayView(buffer.constData(), qsizetype(size)), RefusalReason::None, QString()};
}

#else
#error "picture files are read on POSIX systems and Windows"
#endif

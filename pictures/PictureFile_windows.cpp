#include "PictureFile.h"
#include "PictureFileRefusals.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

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

// Its size and last write time, which are what a record of the file shows, the time to the
// millisecond as regularFileIdentity has it; the change time and the index stay out, as there.
FileIdentity identityOf(const BY_HANDLE_FILE_INFORMATION &info)
{
    // 100-nanosecond ticks since 1601-01-01 UTC.
    constexpr qint64 ticksTo1970 = 116444736000000000;
    const qint64 written =
        (qint64(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    return FileIdentity{(qint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                        (written - ticksTo1970) / 10000 * 1000000, 0, 0, 0};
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
    return {QByteArrayView(buffer.constData(), qsizetype(size)), RefusalReason::None, QString(),
            identityOf(after)};
}

#include "PictureFile.h"

#ifdef Q_OS_WIN

#include <QDir>

#include <fcntl.h>
#include <io.h>
#include <windows.h>

PictureLoad openPictureFile(const QString &path, QFile &file)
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
            return PictureLoad::refused(RefusalReason::Missing,
                                        QStringLiteral("No such file or directory"));
        return PictureLoad::refused(RefusalReason::Unreadable, qt_error_string(int(error)));
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    PictureLoad refusal;
    if (::GetFileType(handle) != FILE_TYPE_DISK)
        refusal = PictureLoad::refused(RefusalReason::NotRegularFile,
                                       QStringLiteral("not a regular file"));
    else if (!::GetFileInformationByHandle(handle, &info))
        refusal =
            PictureLoad::refused(RefusalReason::Unreadable, qt_error_string(int(::GetLastError())));
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        refusal = PictureLoad::refused(RefusalReason::NotRegularFile,
                                       QStringLiteral("a directory, not a regular file"));
    if (refusal.reason != RefusalReason::None) {
        ::CloseHandle(handle);
        return refusal;
    }
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd == -1) {
        ::CloseHandle(handle);
        return PictureLoad::refused(RefusalReason::Unreadable,
                                    QStringLiteral("cannot open the file"));
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        return PictureLoad::refused(RefusalReason::Unreadable, file.errorString());
    }
    return {};
}

QDateTime pictureChangeTime(const QFileInfo &info)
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

#else

PictureLoad openPictureFile(const QString &path, QFile &file)
{
    // Opening a FIFO or a device could block for ever, so only regular files are opened.
    const QFileInfo info(path);
    if (!info.exists())
        return PictureLoad::refused(RefusalReason::Missing,
                                    QStringLiteral("No such file or directory"));
    if (info.isDir())
        return PictureLoad::refused(RefusalReason::NotRegularFile,
                                    QStringLiteral("a directory, not a regular file"));
    if (!info.isFile())
        return PictureLoad::refused(RefusalReason::NotRegularFile,
                                    QStringLiteral("not a regular file"));
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly))
        return PictureLoad::refused(RefusalReason::Unreadable, file.errorString());
    return {};
}

QDateTime pictureChangeTime(const QFileInfo &info)
{
    return info.metadataChangeTime();
}

#endif

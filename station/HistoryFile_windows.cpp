/*
 * Keeps the history file on a Win32 handle and tracks its length in m_size: open() reads it,
 * append() writes at that offset and moves it on once the flush has succeeded. A failed append
 * cuts the file back to that length or closes it, so isOpen() tells the caller whether to open
 * again. Nothing here locks, so an object must be used by one thread at a time.
 */
#include "HistoryFile.h"

#include <QDir>

#include <windows.h>

namespace {

QString lastErrorText()
{
    // Read first, since a later system call may overwrite the thread's last error.
    const DWORD code = ::GetLastError();
    wchar_t *text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t *>(&text), 0, nullptr);
    // System messages end in a line break, which trimmed() removes. A code without a message is
    // given as its number, and LocalFree accepts the null pointer left then.
    QString message = length ? QString::fromWCharArray(text, int(length)).trimmed()
                             : QStringLiteral("error %1").arg(code);
    ::LocalFree(text);
    return message;
}

std::wstring native(const QString &path)
{
    return QDir::toNativeSeparators(path).toStdWString();
}

// Each record goes at the end as this writer knows it, the file's only writer: FlushFileBuffers
// needs a handle opened for writing, and one opened only for appending is not.
class WindowsHistoryFile : public HistoryFile
{
  public:
    explicit WindowsHistoryFile(QString path) : m_path(std::move(path)) {}
    ~WindowsHistoryFile() override { close(); }

    bool open(QString &error) override
    {
        close();
        // Others may read it, and rename or delete it (a log shipper's rotation).
        const HANDLE handle = ::CreateFileW(native(m_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            error = lastErrorText();
            return false;
        }
        LARGE_INTEGER size;
        // A pipe or a console can be opened by name too, but has no end to append at or cut back
        // to.
        if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileSizeEx(handle, &size)) {
            error = QStringLiteral("not a regular file");
            ::CloseHandle(handle);
            return false;
        }
        m_handle = handle;
        m_size = size.QuadPart;
        return true;
    }

    void close() override
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

    bool isOpen() const override { return m_handle != INVALID_HANDLE_VALUE; }
    qint64 size() const override { return m_size; }

    std::optional<char> lastByte() override
    {
        if (m_size <= 0)
            return std::nullopt;
        OVERLAPPED at = {};
        // The offset goes in as two 32-bit halves: with a size of 4294967297 the last byte is at
        // 4294967296, so Offset is 0 and OffsetHigh is 1.
        at.Offset = DWORD(quint64(m_size - 1) & 0xFFFFFFFFu);
        at.OffsetHigh = DWORD(quint64(m_size - 1) >> 32);
        char last;
        DWORD got = 0;
        if (!::ReadFile(m_handle, &last, 1, &got, &at) || got != 1)
            return std::nullopt;
        return last;
    }

    bool append(QByteArrayView bytes, QString &error) override
    {
        LARGE_INTEGER end;
        end.QuadPart = m_size;
        DWORD written = 0;
        // The position is set for each record, because lastByte() and a failed append move it.
        bool ok = ::SetFilePointerEx(m_handle, end, nullptr, FILE_BEGIN) &&
                  ::WriteFile(m_handle, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        // A short write still reports success, so an error code is set here for lastErrorText() to
        // find.
        if (ok && written != DWORD(bytes.size())) {
            ::SetLastError(ERROR_DISK_FULL);
            ok = false;
        }
        if (ok)
            ok = ::FlushFileBuffers(m_handle);
        if (!ok) {
            // Taken before the undo below, whose own calls could replace the error that matters.
            error = lastErrorText();
            // A part written, or written but not durable, is taken back; where even that fails
            // the file is opened again, its cut line ended, before the next try.
            if (!::SetFilePointerEx(m_handle, end, nullptr, FILE_BEGIN) ||
                !::SetEndOfFile(m_handle))
                close();
            return false;
        }
        m_size += bytes.size();
        return true;
    }

    bool rename(const QString &from, const QString &to, QString &error) override
    {
        // Write-through holds the call back until the move is on the disk.
        if (!::MoveFileExW(native(from).c_str(), native(to).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = lastErrorText();
            return false;
        }
        return true;
    }

  private:
    const QString m_path;
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    qint64 m_size = 0;
};

} // namespace

std::unique_ptr<HistoryFile> systemHistoryFile(const QString &path)
{
    return std::make_unique<WindowsHistoryFile>(path);
}

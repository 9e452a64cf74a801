/*
 * Writes log lines to standard output and flushes after each. exchange and event return early when
 * m_quiet is set and otherwise hand their timestamped line to always, which does not look at the
 * flag.
 */
#include "Log.h"

#include <QTime>

#include <cstdio>

namespace plcsim {

namespace {

QByteArray timestamp()
{
    return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")).toLatin1();
}

} // namespace

void Log::exchange(QByteArrayView peer, char direction, QByteArrayView text) const
{
    if (m_quiet)
        return;
    QByteArray line = timestamp();
    line.append(' ').append(peer).append(' ').append(direction).append(' ').append(escape(text));
    always(line);
}

void Log::event(QByteArrayView peer, QByteArrayView what) const
{
    if (m_quiet)
        return;
    QByteArray line = timestamp();
    line.append(' ').append(peer).append(' ').append(what);
    always(line);
}

void Log::always(QByteArrayView line)
{
    std::fwrite(line.data(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray Log::escape(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        // Where char is signed, byte 0xE9 would be negative; unsigned it is 233 and logs as \xe9.
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (u < 0x20 || u >= 0x7F)
                out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
            else
                out += c;
        }
    }
    return out;
}

} // namespace plcsim

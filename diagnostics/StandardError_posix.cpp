#include "StandardError.h"

#include <cstdio>

void writeLineToStandardError(const QString &line)
{
    // Standard error is unbuffered: the whole line goes out in one write, and the flush costs
    // nothing unless someone made the stream buffered.
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

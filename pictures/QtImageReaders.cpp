/*
 * Turns the byte budget into Qt's whole-MiB allocation limit.
 */
#include "QtImageReaders.h"

#include <QImageReader>
#include <algorithm>
#include <limits>

void setImageReaderLimit(qint64 budgetBytes)
{
    constexpr qint64 kMiB = 1024 * 1024;
    // Rounded up and never 0, which Qt takes as no limit.
    const qint64 mib = (std::max<qint64>(budgetBytes, 1) + kMiB - 1) / kMiB;
    QImageReader::setAllocationLimit(int(std::min<qint64>(mib, std::numeric_limits<int>::max())));
}

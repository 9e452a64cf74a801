#include "PictureCheck.h"

#include "Form1.h"
#include "JpegStructure.h"
#include "LoadPicture.h"
#include "PicturePlacement.h"
#include "QtImageReaders.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImageWriter>

namespace {

PictureRequest requestFor(const QString &path, const StationOptions &options)
{
    return {path, options.box.value_or(Form1::pictureBoxSize()),
            options.scale.value_or(ScaleMode::Clip)};
}

// As the station's workers decode: the load function, timed from the file's open.
PictureResult timedLoad(const PictureRequest &request, const PictureLimits &limits)
{
    QElapsedTimer decoding;
    decoding.start();
    PictureResult load = loadPicture(request, limits);
    load.decodeNs = decoding.nsecsElapsed();
    return load;
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

} // namespace

PictureLimits pictureLimitsOf(const StationOptions &options)
{
    PictureLimits limits;
    limits.memoryBudget = options.maxPictureMemoryMiB * 1024 * 1024;
    limits.orientation = options.orientation;
    setImageReaderLimit(limits.memoryBudget);
    return limits;
}

QString decisionLine(const QString &path, const PictureResult &load)
{
    const QString where = QDir::toNativeSeparators(path);
    if (load.image.isNull())
        return QStringLiteral("%1: refused, %2, %3")
            .arg(where, QLatin1String(refusalName(load.reason)), load.error);
    return QStringLiteral("%1: shown, %2, %3, drawn %4, estimate %5 MiB, decoded in %6 ms")
        .arg(where, QLatin1String(load.format), sizeText(load.pictureSize),
             sizeText(load.image.size()), mebibytesText(load.estimatedBytes),
             QString::number(double(load.decodeNs) / 1e6, 'f', 1));
}

int checkPictures(const StationOptions &options, const LineWriter &writeLine)
{
    const PictureLimits limits = pictureLimitsOf(options);
    int status = 0;
    for (const QString &path : options.checkPaths) {
        QStringList files;
        if (QFileInfo(path).isDir()) {
            QDirIterator below(path, QDir::Files, QDirIterator::Subdirectories);
            while (below.hasNext())
                files.append(below.next());
            files.sort();
        } else {
            files.append(path); // a missing file or a FIFO is refused as the viewer refuses it
        }
        for (const QString &file : files) {
            const PictureResult load = timedLoad(requestFor(file, options), limits);
            writeLine(decisionLine(file, load));
            if (load.image.isNull())
                status = 1;
        }
    }
    return status;
}

int renderPicture(const StationOptions &options, const LineWriter &writeLine,
                  const LineWriter &writeError)
{
    const PictureRequest request = requestFor(*options.renderPicture, options);
    const PictureResult load = timedLoad(request, pictureLimitsOf(options));
    writeLine(decisionLine(request.path, load));
    if (load.image.isNull())
        return 1;
    QImageWriter writer(*options.output, "png");
    if (!writer.write(boxPixels(load.image, request.size, request.scale))) {
        writeError(QStringLiteral("pictlink: cannot write %1: %2")
                       .arg(QDir::toNativeSeparators(*options.output), writer.errorString()));
        return 1;
    }
    return 0;
}

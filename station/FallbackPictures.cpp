#include "FallbackPictures.h"

#include "LoadPicture.h"
#include "PicturePlacement.h"

#include <climits>

QImage FallbackPicture::placed(QSize boxSize, ScaleMode mode)
{
    // A null m_placed counts as stale, so the initial box and mode are never taken for a real
    // placement.
    if (m_placed.isNull() || boxSize != m_placedBox || mode != m_placedMode) {
        m_placed = placedImage(m_whole, boxSize, mode);
        m_placedBox = boxSize;
        m_placedMode = mode;
    }
    return m_placed;
}

QString FallbackLoad::error(const QString &origin) const
{
    if (option.isEmpty())
        return {};
    return origin.isEmpty() ? QStringLiteral("pictlink: --%1 %2").arg(option, detail)
                            : QStringLiteral("%1: %2 %3").arg(origin, option, detail);
}

FallbackLoad loadFallbackPictures(const StationOptions &options, const PictureLimits &limits)
{
    FallbackLoad result;
    const auto load = [&](const char *option, const std::optional<QString> &path,
                          FallbackPicture &into) {
        // After one failure the other option is skipped, so option and detail keep naming the
        // first bad file.
        if (!path || !result.option.isEmpty())
            return;
        // A box as large as any picture: the whole of it, clipped by nothing.
        const PictureResult loaded =
            loadPicture({*path, QSize(INT_MAX, INT_MAX), ScaleMode::Clip}, limits);
        if (loaded.image.isNull()) {
            result.option = QLatin1String(option);
            result.detail = QStringLiteral("%1: %2").arg(*path, loaded.error);
        } else
            into = FallbackPicture(loaded.image);
    };
    load("missing-picture", options.missingPicture, result.pictures.missing);
    load("offline-picture", options.offlinePicture, result.pictures.offline);
    return result;
}

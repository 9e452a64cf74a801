#include "PictureCache.h"

#include "PictureFile.h"

#include <QMutexLocker>

PictureCache::PictureCache(qint64 budgetBytes) : m_images(budgetBytes) {}

std::optional<PictureCache::Key> PictureCache::keyOf(const PictureRequest &request)
{
    const QFileInfo info(request.path);
    if (!info.isFile())
        return std::nullopt;
    return Key{request, info.size(), info.lastModified(), pictureChangeTime(info)};
}

std::optional<QImage> PictureCache::find(const Key &key)
{
    QMutexLocker lock(&m_mutex);
    const std::pair<Key, QImage> *entry = m_images.object(key.request.path);
    if (!entry || !(entry->first == key))
        return std::nullopt;
    return entry->second;
}

void PictureCache::insert(const Key &key, const QImage &image)
{
    QMutexLocker lock(&m_mutex);
    // At least eight pictures of the box's size, so a line cycling through a handful of
    // full-screen pictures decodes each once.
    const QSize box = key.request.size;
    const qint64 eightBoxes = qint64(8) * box.width() * box.height() * 4;
    if (eightBoxes > m_images.maxCost())
        m_images.setMaxCost(eightBoxes);
    const qint64 cost = std::max<qint64>(1, image.sizeInBytes());
    m_images.insert(key.request.path, new std::pair<Key, QImage>(key, image), cost);
}

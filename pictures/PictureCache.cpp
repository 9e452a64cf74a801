#include "PictureCache.h"

#include <QFileInfo>
#include <QMutexLocker>

PictureCache::PictureCache(qint64 budgetBytes) : m_images(budgetBytes) {}

std::optional<PictureCache::Key> PictureCache::keyOf(const PictureRequest &request)
{
    const QFileInfo info(request.path);
    if (!info.isFile())
        return std::nullopt;
    return Key{request, info.size(), info.lastModified(), info.metadataChangeTime()};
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
    const qint64 cost = std::max<qint64>(1, image.sizeInBytes());
    m_images.insert(key.request.path, new std::pair<Key, QImage>(key, image), cost);
}

#include "PictureCache.h"

#include <QMutexLocker>
#include <chrono>

namespace {

qint64 systemNowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

PictureCache::PictureCache(qint64 budgetBytes, Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(systemNowNs)), m_images(budgetBytes)
{}

std::optional<PictureCache::Key> PictureCache::keyOf(const PictureRequest &request)
{
    const std::optional<FileIdentity> file = regularFileIdentity(request.path);
    if (!file)
        return std::nullopt;
    return Key{request, *file};
}

void PictureCache::setClock(Clock clock)
{
    QMutexLocker lock(&m_mutex);
    m_clock = clock ? std::move(clock) : Clock(systemNowNs);
}

std::optional<PictureResult> PictureCache::find(const Key &key)
{
    QMutexLocker lock(&m_mutex);
    const std::pair<Key, PictureResult> *entry = m_images.object(key.request.path);
    if (!entry || !(entry->first == key))
        return std::nullopt;
    return entry->second;
}

void PictureCache::insert(const Key &key, const PictureResult &picture)
{
    QMutexLocker lock(&m_mutex);
    // At least eight pictures of the box's size, so a line cycling through a handful of
    // full-screen pictures decodes each once.
    const QSize box = key.request.size;
    const qint64 eightBoxes = qint64(8) * box.width() * box.height() * 4;
    if (eightBoxes > m_images.maxCost())
        m_images.setMaxCost(eightBoxes);
    const qint64 trustedBefore = m_clock() - kRacyNs;
    if (key.file.modifiedNs > trustedBefore || key.file.changedNs > trustedBefore) {
        m_images.remove(key.request.path); // whatever it held is older still
        return;
    }
    const qint64 cost = std::max<qint64>(1, picture.image.sizeInBytes());
    m_images.insert(key.request.path, new std::pair<Key, PictureResult>(key, picture), cost);
}

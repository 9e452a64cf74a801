/*
 * Holds decoded pictures by path in two stores charged to one byte budget: a hash of preloaded
 * ones, which leave only when replaced, and a least-recently-used cache of triggered ones, whose
 * limit is what the preloads leave. A lookup tries the hash first. Public methods that touch
 * members lock the mutex themselves; the private helpers expect it held and must not call back
 * into a public method, since QMutex is not recursive.
 */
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
    : m_clock(clock ? std::move(clock) : Clock(systemNowNs)), m_budget(budgetBytes),
      m_images(budgetBytes)
{}

void PictureCache::fixBudget(qint64 bytes)
{
    // Lowering the limit evicts triggered pictures at once but no preloaded ones. If those alone
    // exceed the budget, the difference is negative and the limit becomes 1.
    QMutexLocker lock(&m_mutex);
    m_budget = bytes;
    m_fixedBudget = true;
    m_images.setMaxCost(std::max<qint64>(1, m_budget - m_preloadedBytes));
}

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
    // The result is copied out before the lock is released, so a later eviction cannot touch what
    // the caller holds.
    QMutexLocker lock(&m_mutex);
    if (const auto preloaded = m_preloaded.constFind(key.request.path);
        preloaded != m_preloaded.cend() && preloaded->first == key)
        return preloaded->second;
    const std::pair<Key, PictureResult> *entry = m_images.object(key.request.path);
    if (!entry || !(entry->first == key))
        return std::nullopt;
    return entry->second;
}

bool PictureCache::tooYoung(const Key &key) const
{
    // With the clock at 10 s, a file time of 8 s is old enough and 8.5 s is not; a time in the
    // future counts as too young.
    const qint64 trustedBefore = m_clock() - kRacyNs;
    return key.file.modifiedNs > trustedBefore || key.file.changedNs > trustedBefore;
}

void PictureCache::growFor(QSize box)
{
    // At least eight pictures of the box's size, so a line cycling through a handful of
    // full-screen pictures decodes each once.
    const qint64 eightBoxes = qint64(8) * box.width() * box.height() * 4;
    // A 1920 x 1080 box needs 66,355,200 bytes, which lifts a 32 MiB budget; a smaller box later
    // does not lower it again.
    if (!m_fixedBudget && eightBoxes > m_budget)
        m_budget = eightBoxes;
    m_images.setMaxCost(std::max<qint64>(1, m_budget - m_preloadedBytes));
}

void PictureCache::dropPreloaded(const QString &path)
{
    const auto entry = m_preloaded.constFind(path);
    if (entry == m_preloaded.cend())
        return;
    // Subtracts by the same formula insertPreloaded added with, so the total stays exact; the size
    // must be read before the entry is erased.
    m_preloadedBytes -= std::max<qint64>(1, entry->second.image.sizeInBytes());
    m_preloaded.erase(entry);
}

PictureCache::Held PictureCache::insertPreloaded(const Key &key, const PictureResult &picture)
{
    QMutexLocker lock(&m_mutex);
    const QString &path = key.request.path;
    if (const auto held = m_preloaded.constFind(path);
        held != m_preloaded.cend() && held->first == key)
        return Held::Yes;
    // Whatever was held for this path is older; the new copy is held here or nowhere.
    dropPreloaded(path);
    // A triggered copy goes if it is the same picture or comes from another version of the file;
    // one of the same file for another request stays.
    if (const auto *triggered = m_images.object(path);
        triggered && (triggered->first == key || !(triggered->first.file == key.file)))
        m_images.remove(path);
    growFor(key.request.size);
    if (tooYoung(key))
        return Held::TooYoung;
    const qint64 cost = std::max<qint64>(1, picture.image.sizeInBytes());
    if (m_preloadedBytes + cost > m_budget)
        return Held::NoRoom;
    m_preloaded.insert(path, {key, picture});
    m_preloadedBytes += cost;
    growFor(key.request.size); // the triggered pictures keep what the preloaded ones leave
    return Held::Yes;
}

PictureCache::Preloaded PictureCache::preloaded()
{
    QMutexLocker lock(&m_mutex);
    return {int(m_preloaded.size()), m_preloadedBytes};
}

void PictureCache::insert(const Key &key, const PictureResult &picture)
{
    QMutexLocker lock(&m_mutex);
    const QString &path = key.request.path;
    if (const auto held = m_preloaded.constFind(path); held != m_preloaded.cend()) {
        if (held->first == key)
            return;
        // The file changed after it was preloaded; a preload for another size stays beside it.
        if (!(held->first.file == key.file))
            dropPreloaded(path);
    }
    growFor(key.request.size);
    if (tooYoung(key)) {
        m_images.remove(path); // whatever it held is older still
        return;
    }
    const qint64 cost = std::max<qint64>(1, picture.image.sizeInBytes());
    // QCache owns the new pair, replaces the path's former one, and deletes the pair at once if
    // its cost exceeds the limit.
    m_images.insert(key.request.path, new std::pair<Key, PictureResult>(key, picture), cost);
}

#pragma once

#include "PictureFile.h"
#include "PictureRequest.h"
#include "PictureResult.h"

#include <QCache>
#include <QHash>
#include <QImage>
#include <QMutex>
#include <functional>
#include <optional>

// The images of recently shown pictures, up to a byte budget (at least 32 MiB, growing to eight
// times the bytes of the largest box asked for), so that a line cycling through a handful of
// pictures decodes each only once. A file is known by its path and its identity (size,
// modification and status-change times, device and inode). Shared with the decoding threads.
//
// File times may be kept to the second (a share, a small-inode file system), so a file rewritten
// with the same size in the same second as the cached copy would look the same. As version
// control tools do with such racy times, an image is kept only when the file's modification and
// status-change times were at least two seconds older than the moment it is stored; a younger
// file is decoded afresh each time until it has aged.
//
// Preloaded pictures (decoded before any trigger asked for them) are held apart within the same
// budget: a preload never evicts another, and what is asked for by a trigger is kept in what the
// preloads leave.
class PictureCache
{
  public:
    struct Key {
        PictureRequest request;
        FileIdentity file;
        bool operator==(const Key &) const = default;
    };
    // Nanoseconds since the epoch, on the clock the file times come from.
    using Clock = std::function<qint64()>;
    static constexpr qint64 kRacyNs = 2'000'000'000;

    // Why a preloaded picture is not held.
    enum class Held { Yes, TooYoung, NoRoom };

    // An empty clock is the system's.
    explicit PictureCache(qint64 budgetBytes = 32 * 1024 * 1024, Clock clock = {});

    // The key of the file as it is now; nullopt when it is not a regular file.
    static std::optional<Key> keyOf(const PictureRequest &request);

    void setClock(Clock clock);
    // A budget that no longer grows with the box (--cache-memory).
    void fixBudget(qint64 bytes);
    // The picture with its image and its file's facts, as it was first decoded.
    std::optional<PictureResult> find(const Key &key);
    // Keeps the picture only when the file's times are old enough to be trusted (see above).
    void insert(const Key &key, const PictureResult &picture);
    // Holds a preloaded picture unless its file is too young or it does not fit beside the other
    // preloaded ones.
    Held insertPreloaded(const Key &key, const PictureResult &picture);
    struct Preloaded {
        int pictures = 0;
        qint64 bytes = 0;
    };
    Preloaded preloaded();

  private:
    bool tooYoung(const Key &key) const;
    void growFor(QSize box);
    void dropPreloaded(const QString &path);

    QMutex m_mutex;
    Clock m_clock;
    qint64 m_budget;
    bool m_fixedBudget = false;
    // By path: a replaced file evicts the old. The triggered pictures' cache holds what the
    // preloaded ones leave of the budget.
    QCache<QString, std::pair<Key, PictureResult>> m_images;
    QHash<QString, std::pair<Key, PictureResult>> m_preloaded;
    qint64 m_preloadedBytes = 0;
};

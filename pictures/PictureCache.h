#pragma once

#include "PictureRequest.h"

#include <QCache>
#include <QDateTime>
#include <QImage>
#include <QMutex>
#include <optional>

// The images of recently shown pictures, up to a byte budget (at least 32 MiB, growing to eight
// times the bytes of the largest box asked for), so that a line cycling through a handful of
// pictures decodes each only once. A file is known by its path, size, modification
// time and status-change time: a copy that keeps the modification time (cp -p, rsync -t) still
// gets a new status-change time. Shared with the decoding threads.
class PictureCache
{
  public:
    struct Key {
        PictureRequest request;
        qint64 size = -1;
        QDateTime modified;
        QDateTime changed;
        bool operator==(const Key &) const = default;
    };

    explicit PictureCache(qint64 budgetBytes = 32 * 1024 * 1024);

    // The key of the file as it is now; nullopt when it is not a regular file.
    static std::optional<Key> keyOf(const PictureRequest &request);

    std::optional<QImage> find(const Key &key);
    void insert(const Key &key, const QImage &image);

  private:
    QMutex m_mutex;
    QCache<QString, std::pair<Key, QImage>> m_images; // by path: a replaced file evicts the old
};

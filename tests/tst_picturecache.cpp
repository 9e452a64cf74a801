// The picture cache shared by the decoding workers: several threads on it at once.
#include "PictureCache.h"

#include <QTest>

#include <atomic>
#include <barrier>
#include <thread>
#include <vector>

namespace {

// Files last changed long before the fake clock's now, so every image is kept.
constexpr qint64 kNowNs = qint64(1'000'000) * 1'000'000'000;

PictureCache::Key keyOf(int file)
{
    const QString path = QStringLiteral("/pictures/%1.jpg").arg(file);
    return {{path, QSize(64, 48), ScaleMode::Clip},
            {1000 + file, 1'000'000'000, 1'000'000'000, 1, quint64(file)}};
}

QImage imageOf(int file)
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(QColor::fromHsv(file % 360, 200, 200));
    return image;
}

// The cache keeps a picture whole, its image with its file's facts.
PictureResult picture(const QImage &image)
{
    PictureResult result;
    result.image = image;
    return result;
}

} // namespace

class TestPictureCache : public QObject
{
    Q_OBJECT

  private slots:
    void findAndInsertAtOnce();
};

// Threads that start together behind one barrier and loop, as the workers do when a line asks
// for one picture again and again while others are decoded: some find the same cached picture,
// the others store new ones. Short pool tasks would take turns on the pool's own lock, which
// hides a cache without one; here ThreadSanitizer reports the race when find or insert takes no
// lock, and every image stored is there to be found afterwards.
void TestPictureCache::findAndInsertAtOnce()
{
    constexpr int kFinders = 3, kStorers = 3, kRounds = 2000;
    PictureCache cache(64 * 1024 * 1024, [] { return kNowNs; });
    const QImage shown = imageOf(0);
    cache.insert(keyOf(0), picture(shown));

    std::barrier start(kFinders + kStorers);
    std::atomic_int found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kFinders; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const std::optional<PictureResult> cached = cache.find(keyOf(0));
                if (cached && cached->image.pixel(3, 3) == shown.pixel(3, 3))
                    found.fetch_add(1, std::memory_order_relaxed);
            }
        });
    for (int t = 0; t < kStorers; ++t)
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int round = 0; round < kRounds; ++round) {
                const int file = 1 + t * kRounds + round;
                cache.insert(keyOf(file), picture(imageOf(file)));
            }
        });
    for (std::thread &thread : threads)
        thread.join();

    QCOMPARE(found.load(), kFinders * kRounds);
    for (int file = 1; file <= kStorers * kRounds; ++file) {
        const std::optional<PictureResult> cached = cache.find(keyOf(file));
        QVERIFY2(cached && cached->image.pixel(0, 0) == imageOf(file).pixel(0, 0),
                 qPrintable(QStringLiteral("file %1").arg(file)));
    }
}

QTEST_GUILESS_MAIN(TestPictureCache)
#include "tst_picturecache.moc"

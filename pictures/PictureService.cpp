#include "PictureService.h"

#include "PictureLoader.h"

#include <QMutex>
#include <QMutexLocker>
#include <QThreadPool>

namespace {

// A worker may wait on the file system for ever (a hard-mounted dead share), so the decodes run
// on a pool of the program's own, never on Qt's global pool, which the application object waits
// for as it goes. This one is never destroyed and nothing waits for it: the program ends without
// it. Its threads are bounded, so a stuck share holds at most that many and later requests
// queue behind them.
constexpr int kDecodingThreads = 4;

QThreadPool *decodingPool()
{
    static QThreadPool *const pool = [] {
        auto *p = new QThreadPool;
        p->setMaxThreadCount(kDecodingThreads);
        return p;
    }();
    return pool;
}

class ThreadPoolRunner : public PictureRunner
{
  public:
    void run(std::function<void()> job) override { decodingPool()->start(std::move(job)); }
};

} // namespace

// What the jobs share with the service: they may outlive it.
struct PictureService::Shared {
    QMutex mutex;
    PictureService *service = nullptr; // null once the service is gone
    Decode decode;
    PictureCache cache;
    Shared(PictureService *s, Decode d, qint64 cacheBytes)
        : service(s), decode(std::move(d)), cache(cacheBytes)
    {}
};

PictureService::PictureService(PictureRunner *runner, Decode decode, PictureLimits limits,
                               qint64 cacheBytes, QObject *parent)
    : QObject(parent), m_ownRunner(runner ? nullptr : std::make_unique<ThreadPoolRunner>()),
      m_runner(runner ? runner : m_ownRunner.get()),
      m_shared(std::make_shared<Shared>(
          this,
          decode ? std::move(decode)
                 : Decode([limits](const PictureRequest &request, const std::atomic_bool *cancel) {
                       return loadPicture(request, limits, cancel);
                   }),
          cacheBytes))
{}

PictureService::~PictureService()
{
    if (m_latestCancel)
        *m_latestCancel = true;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->service = nullptr;
}

void PictureService::setCacheClock(PictureCache::Clock clock)
{
    m_shared->cache.setClock(std::move(clock));
}

int PictureService::maxThreads()
{
    return decodingPool()->maxThreadCount();
}

void PictureService::request(const PictureRequest &request)
{
    const quint64 id = ++m_latest;
    if (m_latestCancel)
        *m_latestCancel = true; // its result would be dropped anyway
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_latestCancel = cancel;
    m_runner->run([shared = m_shared, cancel, id, request] {
        // Every file-system call happens here, off the window thread: a dead network share
        // stalls a worker, never the window.
        const std::optional<PictureCache::Key> key = PictureCache::keyOf(request);
        std::optional<QImage> cached = key ? shared->cache.find(*key) : std::nullopt;
        PictureLoad load;
        if (cached) {
            load.image = *cached;
        } else {
            load = shared->decode(request, cancel.get());
            // Cached only when the file did not change while it was decoded.
            if (!load.image.isNull() && key && PictureCache::keyOf(request) == key)
                shared->cache.insert(*key, load.image);
        }
        QMutexLocker lock(&shared->mutex);
        PictureService *service = shared->service;
        if (!service)
            return;
        // Posted under the lock, so the service cannot go away in between; a posted call whose
        // service has gone is discarded with it.
        QMetaObject::invokeMethod(
            service, [service, id, request, load] { service->deliver(id, request, load); },
            Qt::QueuedConnection);
    });
}

void PictureService::deliver(quint64 id, const PictureRequest &request, const PictureLoad &load)
{
    if (id == m_latest)
        emit ready(request, load);
}

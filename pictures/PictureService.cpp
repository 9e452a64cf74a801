#include "PictureService.h"

#include "LoadPicture.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QMutexLocker>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace {

// A worker may wait on the file system for ever (a hard-mounted dead share), so the decodes run
// on threads of the program's own, never on Qt's global pool, which the application object waits
// for as it goes. This pool is never destroyed and nothing waits for it: the program ends without
// it. Its threads are bounded, so a stuck share holds at most that many and later requests
// queue behind them. Standard threads and locks, which ThreadSanitizer sees into.
class DecodingPool
{
  public:
    explicit DecodingPool(int maxThreads) : m_maxThreads(maxThreads) {}

    void start(std::function<void()> job)
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_jobs.size() > size_t(m_idle) && m_threads < m_maxThreads) {
            try {
                std::thread([this] { work(); }).detach();
                ++m_threads;
            } catch (const std::system_error &) {
                // No thread to be had now: the job waits for one that runs.
            }
        }
        m_wake.notify_one();
    }

    int maxThreads() const { return m_maxThreads; }

  private:
    [[noreturn]] void work()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            ++m_idle;
            m_wake.wait(lock, [this] { return !m_jobs.empty(); });
            --m_idle;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            job = nullptr; // what it holds goes outside the lock
            lock.lock();
        }
    }

    const int m_maxThreads;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    int m_threads = 0;
    int m_idle = 0;
};

constexpr int kDecodingThreads = 4;

DecodingPool &decodingPool()
{
    static DecodingPool *const pool = new DecodingPool(kDecodingThreads);
    return *pool;
}

class ThreadPoolRunner : public PictureRunner
{
  public:
    void run(std::function<void()> job) override { decodingPool().start(std::move(job)); }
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
    *m_preloadCancel = true;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->service = nullptr;
}

void PictureService::setCacheClock(PictureCache::Clock clock)
{
    m_shared->cache.setClock(std::move(clock));
}

void PictureService::setCacheBudget(qint64 bytes)
{
    m_shared->cache.fixBudget(bytes);
}

PictureCache::Preloaded PictureService::preloaded()
{
    return m_shared->cache.preloaded();
}

void PictureService::preload(PreloadList list)
{
    m_preloads.clear();
    m_preloadList = std::move(list);
    nextPreload();
}

void PictureService::preloadListFinished(const QList<PictureRequest> &requests)
{
    m_preloading = false;
    m_preloads = requests;
    emit preloadListed(requests);
    nextPreload();
}

// One at a time, and only while no requested picture decodes: a trigger never waits behind the
// folder's pictures, and preloading never takes more than one of the decoding threads.
void PictureService::nextPreload()
{
    if (m_preloading || m_decoding > 0)
        return;
    if (m_preloadList) {
        m_preloading = true;
        m_runner->run([shared = m_shared, list = std::exchange(m_preloadList, {})] {
            const QList<PictureRequest> requests = list();
            QMutexLocker lock(&shared->mutex);
            if (PictureService *service = shared->service)
                QMetaObject::invokeMethod(
                    service, [service, requests] { service->preloadListFinished(requests); },
                    Qt::QueuedConnection);
        });
        return;
    }
    if (m_preloads.isEmpty())
        return;
    m_preloading = true;
    m_runner->run([shared = m_shared, cancel = m_preloadCancel, request = m_preloads.takeFirst()] {
        const std::optional<PictureCache::Key> key = PictureCache::keyOf(request);
        std::optional<PictureResult> cached = key ? shared->cache.find(*key) : std::nullopt;
        PictureResult load;
        PictureCache::Held held = PictureCache::Held::Yes;
        if (cached) {
            load.fromCache = true;
        } else {
            QElapsedTimer decoding;
            decoding.start();
            load = shared->decode(request, cancel.get());
            load.decodeNs = decoding.nsecsElapsed();
            if (!load.image.isNull())
                held = key && PictureCache::keyOf(request) == key
                           ? shared->cache.insertPreloaded(*key, load)
                           : PictureCache::Held::TooYoung;
            load.image = QImage(); // held in the cache, or not at all
        }
        QMutexLocker lock(&shared->mutex);
        PictureService *service = shared->service;
        if (!service)
            return;
        QMetaObject::invokeMethod(
            service,
            [service, request, load, held] { service->preloadFinished(request, load, held); },
            Qt::QueuedConnection);
    });
}

void PictureService::preloadFinished(const PictureRequest &request, const PictureResult &load,
                                     PictureCache::Held held)
{
    m_preloading = false;
    // A list that came in meanwhile has replaced what was queued; this result is still true.
    emit preloadDone(request, load, held);
    nextPreload();
}

int PictureService::maxThreads()
{
    return decodingPool().maxThreads();
}

void PictureService::request(const PictureRequest &request)
{
    const quint64 id = ++m_latest;
    if (m_latestCancel)
        *m_latestCancel = true; // its result would be dropped anyway
    auto cancel = std::make_shared<std::atomic_bool>(false);
    m_latestCancel = cancel;
    ++m_decoding;
    m_runner->run([shared = m_shared, cancel, id, request] {
        // Every file-system call happens here, off the window thread: a dead network share
        // stalls a worker, never the window.
        const std::optional<PictureCache::Key> key = PictureCache::keyOf(request);
        std::optional<PictureResult> cached = key ? shared->cache.find(*key) : std::nullopt;
        PictureResult load;
        if (cached) {
            load = std::move(*cached);
            load.fromCache = true;
            load.decodeNs = 0;
        } else {
            QElapsedTimer decoding;
            decoding.start();
            load = shared->decode(request, cancel.get());
            load.decodeNs = decoding.nsecsElapsed();
            // Cached only when the file did not change while it was decoded.
            if (!load.image.isNull() && key && PictureCache::keyOf(request) == key)
                shared->cache.insert(*key, load);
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

void PictureService::deliver(quint64 id, const PictureRequest &request, const PictureResult &load)
{
    --m_decoding;
    if (id == m_latest)
        emit ready(request, load);
    nextPreload();
}

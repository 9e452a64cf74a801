#pragma once

#include "PictureCache.h"
#include "PictureRequest.h"
#include "PictureResult.h"

#include <QList>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

// Runs decoding jobs away from the window thread; tests replace it to release jobs one by one.
class PictureRunner
{
  public:
    virtual ~PictureRunner() = default;
    virtual void run(std::function<void()> job) = 0;
};

// Loads pictures for the window off its thread. Every result reaches the window thread through
// its event loop, never from inside request(). Only the latest request is answered: an older
// result that comes late is dropped, so no older picture ever replaces a newer one. Destroying
// the service cancels running decodes and never waits for them; a decode that finishes later
// delivers nothing.
class PictureService : public QObject
{
    Q_OBJECT
  public:
    // Runs on several worker threads at once, one call per request, so it must be safe to call
    // concurrently; cancel is set when the request has been overtaken or the service has gone.
    using Decode =
        std::function<PictureResult(const PictureRequest &request, const std::atomic_bool *cancel)>;

    // A null runner is the program's own pool of decoding threads (see maxThreads), which nothing
    // waits for at exit; an empty decode is loadPicture with the limits given.
    explicit PictureService(PictureRunner *runner = nullptr, Decode decode = {},
                            PictureLimits limits = {}, qint64 cacheBytes = 32 * 1024 * 1024,
                            QObject *parent = nullptr);
    ~PictureService() override;

    void request(const PictureRequest &request);
    // Decodes into the cache ahead of any trigger the pictures `list` names, in its order, one
    // at a time and only while no requested picture is being decoded. `list` runs on a worker
    // (it reads a folder, which may hang). What was queued before is replaced: the list is the
    // folder as it is now.
    using PreloadList = std::function<QList<PictureRequest>()>;
    void preload(PreloadList list);
    // The cache's budget, fixed: --cache-memory. Before the first request.
    void setCacheBudget(qint64 bytes);
    PictureCache::Preloaded preloaded();
    // The cache's clock, for tests; before the first request.
    void setCacheClock(PictureCache::Clock clock);
    // The bound on the decoding threads of all services together.
    static int maxThreads();

  signals:
    // On the window thread, for the latest request only.
    void ready(const PictureRequest &request, const PictureResult &load);
    // A preload done: decoded and held, decoded but not held (why), or refused (load.reason).
    void preloadDone(const PictureRequest &request, const PictureResult &load,
                     PictureCache::Held held);
    // What a preload list gave, before its pictures are decoded.
    void preloadListed(const QList<PictureRequest> &requests);

  private:
    struct Shared;
    void deliver(quint64 id, const PictureRequest &request, const PictureResult &load);
    void nextPreload();
    void preloadListFinished(const QList<PictureRequest> &requests);
    void preloadFinished(const PictureRequest &request, const PictureResult &load,
                         PictureCache::Held held);

    std::unique_ptr<PictureRunner> m_ownRunner;
    PictureRunner *m_runner;
    std::shared_ptr<Shared> m_shared;
    quint64 m_latest = 0;
    std::shared_ptr<std::atomic_bool> m_latestCancel;
    int m_decoding = 0;        // requested pictures not yet answered, overtaken ones included
    PreloadList m_preloadList; // to run before the next preload
    QList<PictureRequest> m_preloads;
    bool m_preloading = false;
    std::shared_ptr<std::atomic_bool> m_preloadCancel = std::make_shared<std::atomic_bool>(false);
};

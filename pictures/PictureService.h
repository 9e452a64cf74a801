#pragma once

#include "PictureCache.h"
#include "PictureRequest.h"
#include "PictureResult.h"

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
    // The cache's clock, for tests; before the first request.
    void setCacheClock(PictureCache::Clock clock);
    // The bound on the decoding threads of all services together.
    static int maxThreads();

  signals:
    // On the window thread, for the latest request only.
    void ready(const PictureRequest &request, const PictureResult &load);

  private:
    struct Shared;
    void deliver(quint64 id, const PictureRequest &request, const PictureResult &load);

    std::unique_ptr<PictureRunner> m_ownRunner;
    PictureRunner *m_runner;
    std::shared_ptr<Shared> m_shared;
    quint64 m_latest = 0;
    std::shared_ptr<std::atomic_bool> m_latestCancel;
};

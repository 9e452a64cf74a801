#pragma once

// Stand-ins for the picture service's worker threads.

#include "PictureService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QList>

// Delivers what the workers have posted to this thread, as the window's event loop would at its
// next pass; no timers run and nothing waits.
inline void deliverPostedPictures()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// Runs each decoding job as soon as it is given, on the calling thread. Its result still comes
// through the event loop: deliverPostedPictures() hands it over.
class InlineRunner : public PictureRunner
{
  public:
    void run(std::function<void()> job) override { job(); }
};

// Holds decoding jobs until the test releases them, one by one and in any order.
class HeldRunner : public PictureRunner
{
  public:
    void run(std::function<void()> job) override { jobs.append(std::move(job)); }
    // Runs the job, then lets the event loop deliver its result.
    void release(qsizetype index)
    {
        jobs.takeAt(index)();
        deliverPostedPictures();
    }
    QList<std::function<void()>> jobs;
};

#pragma once

#include <QString>
#include <functional>

// The decision of one poll tick, apart from the window: read the trigger; on a rising edge
// (trigger exactly 1 with the latch clear) read the picture number. The latch may change while
// a read waits (a Stop, or a nested tick, runs inside the wait), so it is read after each read.
class PollCycle
{
  public:
    // A device read: 0 and the value on success, 1 and 0 on failure.
    using ReadDevice = std::function<qint32(const QString &device, qint32 &value)>;

    enum class Outcome {
        Nothing,           // no rising edge: nothing to show
        ShowPicture,       // pictureNumber is to be shown; the latch is now set
        TriggerReadFailed, // the trigger read failed
        PictureReadFailed, // the picture-number read failed
    };
    struct Step {
        Outcome outcome = Outcome::Nothing;
        qint32 pictureNumber = 0;
        bool failed() const
        {
            return outcome == Outcome::TriggerReadFailed || outcome == Outcome::PictureReadFailed;
        }
    };

    explicit PollCycle(ReadDevice read) : m_read(std::move(read)) {}

    Step tick(const QString &triggerDevice, const QString &pictureDevice);

    bool latched() const { return m_latched; }
    void clearLatch() { m_latched = false; }
    // True while a tick is inside its reads.
    bool inTick() const { return m_depth > 0; }

  private:
    ReadDevice m_read;
    bool m_latched = false;
    int m_depth = 0;
};

#pragma once

#include <QString>
#include <functional>
#include <optional>

// The decision of one poll tick, apart from the window: read the trigger; on a rising edge
// (trigger exactly 1 with the latch clear) read the picture number. The latch may change while
// a read waits (a Stop, or a nested tick, runs inside the wait), so it is read after each read.
// In change mode no trigger is read: the picture number is read at each tick and shown at the
// first good read after a restart and whenever it differs from the last good read's.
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

    explicit PollCycle(ReadDevice read, bool changeMode = false)
        : m_read(std::move(read)), m_changeMode(changeMode)
    {}

    Step tick(const QString &triggerDevice, const QString &pictureDevice);

    bool latched() const { return m_latched; }
    void clearLatch() { m_latched = false; }
    // Start and Stop: the edge's latch, and in change mode the last number read, are forgotten.
    void restart()
    {
        m_latched = false;
        m_lastNumber.reset();
    }
    // True while a tick is inside its reads.
    bool inTick() const { return m_depth > 0; }

  private:
    ReadDevice m_read;
    Step changeTick(const QString &pictureDevice);

    bool m_changeMode;
    bool m_latched = false;
    std::optional<qint32> m_lastNumber; // change mode: the last number read successfully
    int m_depth = 0;
};

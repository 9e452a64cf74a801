/*
 * Decides what one poll tick shows, by the trigger's edge or, in change mode, by a changed number.
 * A failed read returns before this code touches the latch or the last number.
 */
#include "PollCycle.h"

PollCycle::Step PollCycle::tick(const QString &triggerDevice, const QString &pictureDevice)
{
    // A count, not a flag, as ticks can nest; the destructor lowers it on each return path.
    struct Depth {
        int &depth;
        explicit Depth(int &d) : depth(d) { ++depth; }
        ~Depth() { --depth; }
    } inside(m_depth);

    if (m_changeMode)
        return changeTick(pictureDevice);
    qint32 trigger = 0;
    if (m_read(triggerDevice, trigger) != 0)
        return {Outcome::TriggerReadFailed};
    if (trigger != 1) {
        m_latched = false;
        return {};
    }
    if (m_latched)
        return {};
    qint32 pictureNumber = 0;
    if (m_read(pictureDevice, pictureNumber) != 0)
        return {Outcome::PictureReadFailed};
    // Set only after a good picture read, so a failed one is tried again while the trigger stays
    // 1.
    m_latched = true;
    return {Outcome::ShowPicture, pictureNumber};
}

PollCycle::Step PollCycle::changeTick(const QString &pictureDevice)
{
    qint32 pictureNumber = 0;
    if (m_read(pictureDevice, pictureNumber) != 0)
        return {Outcome::PictureReadFailed};
    if (m_lastNumber == pictureNumber)
        return {};
    m_lastNumber = pictureNumber;
    return {Outcome::ShowPicture, pictureNumber};
}

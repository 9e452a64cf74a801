#pragma once

#include <QObject>
#include <QString>
#include <memory>

// Keeps the session's screen saver and screen blanking off while a station polls.
class ScreenSaverInhibitor
{
  public:
    virtual ~ScreenSaverInhibitor() = default;
    virtual void inhibit() = 0; // a second call before release() does nothing more
    virtual void release() = 0;
};

// The freedesktop org.freedesktop.ScreenSaver Inhibit call over the session's D-Bus, where the
// session offers it; it does nothing where there is no session bus or no such service (a bare X
// session: there `xset s off -dpms` turns blanking off), and in builds without Qt D-Bus. The
// application is named in the call, so the session can say who holds the screen saver off.
std::unique_ptr<ScreenSaverInhibitor> makeSessionScreenSaverInhibitor(const QString &application);

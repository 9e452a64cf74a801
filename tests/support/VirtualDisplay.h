#pragma once

#include <QProcess>
#include <QString>
#include <memory>

// An Xvfb on a free display, for the real executable on the xcb platform, and a window closed
// from outside as a window manager's close button closes it (WM_DELETE_WINDOW). Without Xlib at
// build time, or without Xvfb, start() fails.
class VirtualDisplay
{
  public:
    VirtualDisplay();
    ~VirtualDisplay();
    bool start();
    QString name() const { return m_name; } // ":99"
    // Waits for the next top-level window to be mapped; false on time-out.
    bool waitForWindow(int timeoutMs);
    // Asks the last window mapped to close.
    bool closeWindow();

  private:
    struct X;
    QProcess m_server;
    QString m_name;
    std::unique_ptr<X> m_x;
};

#include "VirtualDisplay.h"

#include <QDeadlineTimer>

#ifdef PICTLINK_TEST_X11
// After Qt's headers: Xlib defines None, Bool and Status as macros.
#include <X11/Xlib.h>
#include <poll.h>
#endif

struct VirtualDisplay::X {
#ifdef PICTLINK_TEST_X11
    Display *display = nullptr;
    Window window = 0;
    ~X()
    {
        if (display)
            XCloseDisplay(display);
    }
#endif
};

VirtualDisplay::VirtualDisplay() : m_x(std::make_unique<X>()) {}

VirtualDisplay::~VirtualDisplay()
{
    m_x.reset();
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        m_server.waitForFinished(5000);
    }
}

bool VirtualDisplay::start()
{
#ifdef PICTLINK_TEST_X11
    // Xvfb picks a free display itself and writes its number to the descriptor -displayfd names.
    m_server.start(QStringLiteral("Xvfb"),
                   {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x1024x24"});
    if (!m_server.waitForStarted(5000))
        return false;
    const QDeadlineTimer deadline(15000);
    QByteArray number;
    while (!number.contains('\n') && m_server.waitForReadyRead(int(deadline.remainingTime())))
        number += m_server.readAllStandardOutput();
    if (!number.contains('\n'))
        return false;
    m_name = u':' + QString::fromLatin1(number.trimmed());
    m_x->display = XOpenDisplay(m_name.toLatin1().constData());
    if (!m_x->display)
        return false;
    // With no window manager, a top-level window is mapped straight on the root window.
    XSelectInput(m_x->display, DefaultRootWindow(m_x->display), SubstructureNotifyMask);
    XSync(m_x->display, False);
    return true;
#else
    return false;
#endif
}

bool VirtualDisplay::waitForWindow(int timeoutMs)
{
#ifdef PICTLINK_TEST_X11
    Display *display = m_x->display;
    if (!display)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify) {
                m_x->window = event.xmap.window;
                return true;
            }
        }
        if (deadline.hasExpired())
            return false;
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        poll(&p, 1, int(deadline.remainingTime()) + 1);
    }
#else
    Q_UNUSED(timeoutMs);
    return false;
#endif
}

bool VirtualDisplay::closeWindow()
{
#ifdef PICTLINK_TEST_X11
    Display *display = m_x->display;
    if (!display || !m_x->window)
        return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = m_x->window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(display, m_x->window, False, NoEventMask, &event) != 0;
    XFlush(display);
    return sent;
#else
    return false;
#endif
}

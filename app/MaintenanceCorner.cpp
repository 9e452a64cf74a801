#include "MaintenanceCorner.h"

#include <QMouseEvent>
#include <QTouchEvent>
#include <QWidget>
#include <algorithm>

MaintenanceCorner::MaintenanceCorner(QWidget &watched, std::function<quint32()> clock)
    : QObject(&watched), m_watched(watched), m_clock(std::move(clock))
{
    m_watched.setAttribute(Qt::WA_AcceptTouchEvents);
    m_watched.installEventFilter(this);
    m_wake.setSingleShot(true);
    connect(&m_wake, &QTimer::timeout, this, &MaintenanceCorner::check);
}

QRect MaintenanceCorner::cornerOf(QSize area)
{
    const int side = std::max(1, std::min(area.width(), area.height()) / 10);
    return QRect(0, 0, side, side);
}

void MaintenanceCorner::press(QPointF at)
{
    // A touch Qt also turns into a mouse press is one press, timed from the first.
    if (m_holding)
        return;
    if (!cornerOf(m_watched.size()).contains(at.toPoint()))
        return;
    m_holding = true;
    m_pressedAt = m_clock();
    m_wake.start(int(kHoldMs));
}

void MaintenanceCorner::release()
{
    m_holding = false;
    m_wake.stop();
}

void MaintenanceCorner::check()
{
    if (!m_holding)
        return;
    const quint32 heldFor = m_clock() - m_pressedAt; // wraps as the counter does
    if (heldFor < kHoldMs) {
        m_wake.start(int(kHoldMs - heldFor));
        return;
    }
    release();
    emit held();
}

bool MaintenanceCorner::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        if (static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            press(static_cast<QMouseEvent *>(event)->position());
        break;
    case QEvent::TouchBegin: {
        const auto *touch = static_cast<const QTouchEvent *>(event);
        if (touch->pointCount() == 1)
            press(touch->points().first().position());
        break;
    }
    case QEvent::MouseMove:
        if (m_holding && !cornerOf(m_watched.size())
                              .contains(static_cast<QMouseEvent *>(event)->position().toPoint()))
            release();
        break;
    case QEvent::TouchUpdate: {
        const auto *touch = static_cast<const QTouchEvent *>(event);
        if (m_holding &&
            (touch->pointCount() != 1 ||
             !cornerOf(m_watched.size()).contains(touch->points().first().position().toPoint())))
            release();
        break;
    }
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        release();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

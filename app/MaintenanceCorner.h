#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>
#include <functional>

class QWidget;

// Watches a widget for a press held 5 s in its top-left corner (a square of a tenth of its
// shorter side), by touch or by mouse: the way into maintenance on a panel with no keyboard. The
// clock decides how long the press was held; the timer only wakes the check.
class MaintenanceCorner : public QObject
{
    Q_OBJECT
  public:
    static constexpr quint32 kHoldMs = 5000;

    MaintenanceCorner(QWidget &watched, std::function<quint32()> clock);

    static QRect cornerOf(QSize area);
    bool holding() const { return m_holding; }
    // Emits held() once the press has lasted kHoldMs on the clock; the timer calls it.
    void check();

  signals:
    void held();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    void press(QPointF at);
    void release();

    QWidget &m_watched;
    std::function<quint32()> m_clock;
    QTimer m_wake;
    bool m_holding = false;
    quint32 m_pressedAt = 0;
};

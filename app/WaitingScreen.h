#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>
#include <optional>

class PictureBox;
class Station;

// The picture layout's screen from Start until the first picture: the station's name, "PLC
// 待機中" with the state of the link (connecting, reading, failing with its code) and a clock that
// moves every second, so that a running station never looks like a frozen one.
class WaitingScreen : public QObject
{
    Q_OBJECT
  public:
    WaitingScreen(Station &station, PictureBox &box, QString stationName, QObject *parent);

    // What the box shows now; empty once a picture has been shown since Start.
    QStringList lines() const;
    // Draws the lines anew; the clock's timer calls it every second.
    void refresh();

  private:
    Station &m_station;
    PictureBox &m_box;
    const QString m_name;
    QTimer m_clock;
    bool m_pictureShown = false;
    std::optional<qint32> m_lastRead; // the code of the last read since Start, 0 a good one
};

#include "WaitingScreen.h"

#include "PictureBox.h"
#include "Station.h"

WaitingScreen::WaitingScreen(Station &station, PictureBox &box, QString stationName,
                             QObject *parent)
    : QObject(parent), m_station(station), m_box(box), m_name(std::move(stationName))
{
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &WaitingScreen::refresh);
    connect(&station, &Station::pollingChanged, this, [this](bool polling, int) {
        if (polling) {
            m_pictureShown = false;
            m_lastRead.reset();
        }
        refresh();
    });
    connect(&station, &Station::readFinished, this, [this](qint32 code) {
        m_lastRead = code;
        refresh();
    });
    const auto shown = [this] {
        m_pictureShown = true;
        refresh();
    };
    connect(&station, &Station::pictureReady, this, shown);
    connect(&station, &Station::pictureRefused, this, shown);
    connect(&station, &Station::offlineCovered, this, shown);
    refresh();
}

QStringList WaitingScreen::lines() const
{
    if (m_pictureShown)
        return {};
    QString state;
    if (!m_station.running())
        state = tr("停止中");
    else if (!m_lastRead)
        state = tr("接続中…");
    else if (*m_lastRead == 0)
        state = tr("読み込み中");
    else
        state = tr("失敗 (%1)").arg(*m_lastRead);
    return {m_name, tr("PLC 待機中") + QStringLiteral(" · ") + state, m_station.timeOfDay()};
}

void WaitingScreen::refresh()
{
    const QStringList shown = lines();
    m_box.setWaiting(shown);
    if (shown.isEmpty())
        m_clock.stop();
    else if (!m_clock.isActive())
        m_clock.start();
}

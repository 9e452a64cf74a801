#include "StationRig.h"

#include "FallbackPictures.h"
#include "StationHistory.h"

#include <QRegularExpression>

int statusCode(const QString &statusLine)
{
    static const QRegularExpression shape(QRegularExpression::anchoredPattern(
        QStringLiteral("[0-2][0-9]:[0-5][0-9]:[0-5][0-9] デバイスデータの読み込みに失敗しました。"
                       "\\(([0-9]+)(?: [^()]+)?\\)")));
    const QRegularExpressionMatch match = shape.match(statusLine);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

namespace {

std::shared_ptr<StationHistory> openedHistory(const StationOptions &options)
{
    QString error;
    std::shared_ptr<StationHistory> history = openStationHistory(options, {}, error);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return history;
}

} // namespace

StationRig::StationRig(PictureRunner *pictureRunner, const StationOptions &options)
    : station(StationServices{&socket,
                              &pump,
                              &clock,
                              pictureRunner ? pictureRunner : &inlinePictures,
                              {},
                              [this](const QString &line) { errorLines.append(line); },
                              // As the program loads them; a file that cannot be used leaves none.
                              loadFallbackPictures(options, {}).pictures,
                              [this] { return timeOfDay; },
                              nullptr, // the folder's watch: Qt's
                              // As the program opens it; the start records no options.
                              openedHistory(options)},
              options)
{
    station.setDrawnBox([this] { return box; });
    QObject::connect(&station, &Station::pictureReady, [this](const QImage &image, ScaleMode) {
        screen.picture = image;
        screen.refusal.clear();
        ++screen.picturesReady;
    });
    QObject::connect(&station, &Station::pictureRefused,
                     [this](const QString &message, const QImage &standIn, ScaleMode) {
                         screen.picture = QImage();
                         screen.refusal = message;
                         screen.standIn = standIn;
                     });
    QObject::connect(&station, &Station::offlineCovered,
                     [this](const QImage &image, ScaleMode) { screen.cover = image; });
    QObject::connect(&station, &Station::offlineUncovered, [this] { screen.cover = QImage(); });
    QObject::connect(&station, &Station::linkStatusChanged,
                     [this](const QString &statusLine, const QString &bannerText) {
                         screen.statusLine = statusLine;
                         screen.bannerText = bannerText;
                     });
}

void StationRig::quietTraceAndAcceptingPlc()
{
    station.debugTools().setSink([](const QString &) {});
    peer.acceptAfter(2);
}

bool StationRig::loadQuietly()
{
    quietTraceAndAcceptingPlc();
    return station.init();
}

void StationRig::start(const QString &host, qint32 port)
{
    station.startPolling(host, port);
}

Station::Tick StationRig::tick(const QString &triggerDevice, const QString &pictureDevice)
{
    return station.tick(triggerDevice, pictureDevice);
}

#include "StationRig.h"

#include "FallbackPictures.h"

StationRig::StationRig(PictureRunner *pictureRunner, const StationOptions &options)
    : station(StationServices{&socket,
                              &pump,
                              &clock,
                              pictureRunner ? pictureRunner : &inlinePictures,
                              {},
                              [this](const QString &line) { errorLines.append(line); },
                              // As the program loads them; a file that cannot be used leaves none.
                              loadFallbackPictures(options, {}).pictures},
              options)
{
    station.setDrawnBox([this] { return box; });
}

bool StationRig::loadQuietly()
{
    station.debugTools().setSink([](const QString &) {});
    peer.acceptAfter(2);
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

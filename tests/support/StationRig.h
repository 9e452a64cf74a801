#pragma once

// The station over the host link fakes, with no window.

#include "HostLinkFakes.h"
#include "PictureFakes.h"
#include "Station.h"

#include <QImage>
#include <QStringList>

// The code an unattended status text "hh:mm:ss デバイスデータの読み込みに失敗しました。(CODE)"
// gives (a failed connect's cause may follow the code: "(512 接続が拒否されました)"), or -1 when
// the text has another shape.
int statusCode(const QString &statusLine);

// What a window would draw, as the station signals it: the latest of each.
struct SignalledScreen {
    QImage picture;        // the latest picture ready; cleared by a refusal
    QString refusal;       // the latest refusal's message; cleared by a picture
    QImage standIn;        // --missing-picture as placed for the latest refusal
    QImage cover;          // the offline picture while it covers the box, else null
    QString statusLine;    // unattended: the status line's text for a failed read
    QString bannerText;    // and the banner's
    int picturesReady = 0; // every delivery, the first and those made again for a new box
};

// The station over a fake socket, pump and clock, not yet started. Pictures decode inline unless
// the test hands in a runner of its own (either way they arrive through the event loop:
// deliverPostedPictures); what the station writes to standard error is collected in errorLines.
// Pictures are drawn in box, the form layout's picture box unless the test changes it. The
// options' fallback pictures are loaded, and --history opened, as the program does it.
struct StationRig {
    explicit StationRig(PictureRunner *pictureRunner = nullptr, const StationOptions &options = {});
    explicit StationRig(const StationOptions &options) : StationRig(nullptr, options) {}

    FakeClock clock;
    FakePump pump{clock};
    FakeSocket socket;
    FakePeer peer{socket, pump};
    InlineRunner inlinePictures;
    QStringList errorLines;
    QString timeOfDay = QStringLiteral("08:00:00"); // the wall clock of the status texts
    DrawnBox box{QSize(641, 617), ScaleMode::Clip};
    Station station;
    SignalledScreen screen;

    // Start-up with the trace silenced and a PLC that accepts after 2 ms; false if it failed.
    bool loadQuietly();
    // What loadQuietly sets up before the start-up, for a rig that starts up otherwise.
    void quietTraceAndAcceptingPlc();
    // Polling as the window's Start would begin it, against the fields' defaults.
    void start(const QString &host = QStringLiteral("localhost"), qint32 port = 8501);
    // One tick over the devices the window's fields hold by default.
    Station::Tick tick(const QString &triggerDevice = QStringLiteral("MR10000"),
                       const QString &pictureDevice = QStringLiteral("DM1000"));
};

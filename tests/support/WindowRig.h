#pragma once

// The window over the station rig and a recording message service.

#include "Form1.h"
#include "MessageService.h"
#include "StationRig.h"

#include <QLineEdit>
#include <QPushButton>

class RecordingMessages : public MessageService
{
  public:
    struct Box {
        QString icon; // "critical" or "exclamation"
        QString text;
    };
    void critical(const QString &text) override;
    void exclamation(const QString &text) override;

    QList<Box> boxes;
    std::function<void()> whileOpen; // runs while a box is "open", before it is dismissed
};

// Records what the window asks of the session's screen saver.
class RecordingScreenSaver : public ScreenSaverInhibitor
{
  public:
    void inhibit() override { calls.append(QStringLiteral("inhibit")); }
    void release() override { calls.append(QStringLiteral("release")); }
    QStringList calls;
};

// The picture layout as a station runs it: started and unattended.
StationOptions pictureLayout();

// The window over the station rig (a fake socket, pump and clock) and recorded message boxes,
// shown but not yet loaded; the window, not the rig, says where pictures are drawn.
struct WindowRig : StationRig {
    explicit WindowRig(PictureRunner *pictureRunner = nullptr, const StationOptions &options = {});
    explicit WindowRig(const StationOptions &options) : WindowRig(nullptr, options) {}

    RecordingMessages messages;
    RecordingScreenSaver screenSaver;
    Form1 form;

    // Start-up with the trace silenced and a PLC that accepts after 2 ms; false if it failed.
    bool loadQuietly();
    // loadQuietly against a PLC that answers by device, then the picture folder set (it is read
    // per picture, so --start may have pressed the button already); true when polling.
    bool loadPollingFolder(const QString &folder);

    template <typename T = QLineEdit> T *control(const char *name)
    {
        return form.findChild<T *>(QString::fromLatin1(name));
    }
    QLineEdit *field(const char *name) { return control<QLineEdit>(name); }
    QPushButton *button() { return control<QPushButton>("Cmd_StartStop"); }
};

// The window over the shipped socket, pump and clock, with recorded boxes and a quiet trace, not
// yet loaded.
struct ShippedWindow {
    explicit ShippedWindow(const StationOptions &options = {});

    RecordingMessages messages;
    Station station;
    Form1 form;
};

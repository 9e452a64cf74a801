#pragma once

// The window over the host link fakes and a recording message service.

#include "Form1.h"
#include "HostLinkFakes.h"
#include "MessageService.h"
#include "PictureFakes.h"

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

// The window over a fake socket, pump, clock and message boxes, shown but not yet loaded.
// Pictures decode inline unless the test hands in a runner of its own (either way they arrive
// through the event loop: deliverPostedPictures); what the window writes to standard error is
// collected in errorLines. The options' fallback pictures are loaded as the program loads them.
struct WindowRig {
    explicit WindowRig(PictureRunner *pictureRunner = nullptr, const StationOptions &options = {});
    explicit WindowRig(const StationOptions &options) : WindowRig(nullptr, options) {}

    FakeClock clock;
    FakePump pump{clock};
    FakeSocket socket;
    FakePeer peer{socket, pump};
    RecordingMessages messages;
    InlineRunner inlinePictures;
    RecordingScreenSaver screenSaver;
    QStringList errorLines;
    Form1 form;

    // Start-up with the trace silenced and a PLC that accepts after 2 ms; false if it failed.
    bool loadQuietly();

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
    Form1 form;
};

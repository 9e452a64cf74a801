#include "WindowRig.h"

void RecordingMessages::critical(const QString &text)
{
    boxes.append({QStringLiteral("critical"), text});
    if (whileOpen)
        whileOpen();
}

void RecordingMessages::exclamation(const QString &text)
{
    boxes.append({QStringLiteral("exclamation"), text});
    if (whileOpen)
        whileOpen();
}

WindowRig::WindowRig(PictureRunner *pictureRunner, const StationOptions &options)
    : form(Form1Services{&socket,
                         &pump,
                         &clock,
                         &messages,
                         pictureRunner ? pictureRunner : &inlinePictures,
                         {},
                         [this](const QString &line) { errorLines.append(line); },
                         // As the program loads them; a file that cannot be used leaves none.
                         loadFallbackPictures(options, {}).pictures,
                         &screenSaver},
           options)
{
    form.show();
}

bool WindowRig::loadQuietly()
{
    form.debugTools().setSink([](const QString &) {});
    peer.acceptAfter(2);
    return form.Form_Load();
}

ShippedWindow::ShippedWindow(const StationOptions &options)
    : form(Form1Services{nullptr, nullptr, nullptr, &messages, nullptr, {}}, options)
{
    form.debugTools().setSink([](const QString &) {});
}

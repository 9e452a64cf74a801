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

StationOptions pictureLayout()
{
    StationOptions options;
    options.layout = Layout::Picture;
    options.start = options.unattended = true;
    return options;
}

WindowRig::WindowRig(PictureRunner *pictureRunner, const StationOptions &options)
    : StationRig(pictureRunner, options),
      form(station, {&messages, &screenSaver, [](std::function<void()> job) { job(); }}, options)
{
    form.show();
}

bool WindowRig::loadQuietly()
{
    quietTraceAndAcceptingPlc();
    return form.Form_Load();
}

bool WindowRig::loadPollingFolder(const QString &folder)
{
    peer.answerByDevice();
    if (!loadQuietly())
        return false;
    field("Txt_Dir")->setText(folder);
    return station.running();
}

ShippedWindow::ShippedWindow(const StationOptions &options)
    : station({}, options), form(station, {&messages}, options)
{
    station.debugTools().setSink([](const QString &) {});
}

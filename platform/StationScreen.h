#pragma once

#include <QString>
#include <optional>

class QScreen;

// The screen named (by QScreen::name()), or the primary one when no name is given; null when the
// name is unknown or there is no screen.
QScreen *stationScreen(const std::optional<QString> &name);

// Empty when the name is one of the screens'; otherwise the usage error, listing their names.
QString unknownScreenError(const QString &name);

/*
 * Finds a screen by exact name in Qt's current list; the error text comes from the same lookup, so
 * both agree on which names are known.
 */
#include "StationScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QStringList>

QScreen *stationScreen(const std::optional<QString> &name)
{
    if (!name)
        return QGuiApplication::primaryScreen();
    for (QScreen *screen : QGuiApplication::screens())
        if (screen->name() == *name)
            return screen;
    return nullptr;
}

QString unknownScreenError(const QString &name)
{
    if (stationScreen(name))
        return {};
    // Reached with no screens at all too; the list then reads "none".
    QStringList names;
    for (const QScreen *screen : QGuiApplication::screens())
        names.append(QLatin1Char('\'') + screen->name() + QLatin1Char('\''));
    return QStringLiteral("Unknown screen '%1' for --screen (the screens: %2).")
        .arg(name, names.isEmpty() ? QStringLiteral("none") : names.join(QStringLiteral(", ")));
}

#pragma once

#include <QByteArray>

// What the metrics endpoint serves, as the module that serves it sees the station's counts: it
// reads them through this and links nothing of the station.
class MetricsSource
{
  public:
    struct Health {
        bool ok = false;
        QByteArray text; // "ok", or one line saying why not
    };

    virtual ~MetricsSource() = default;
    // The text exposition format, version 0.0.4.
    virtual QByteArray exposition() const = 0;
    virtual Health health() const = 0;

    static QByteArray contentType() { return "text/plain; version=0.0.4; charset=utf-8"; }
};

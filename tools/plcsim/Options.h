#pragma once

#include "Devices.h"
#include "Server.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace plcsim {

struct InitialValue {
    Device device;
    quint32 raw = 0;
};

struct Config {
    QHostAddress bind{QHostAddress::LocalHost};
    quint16 port = 8501;
    int model = 55;
    int errorNumber = 0;
    QList<InitialValue> initial;
    QList<DeviceRange> readOnly;
    int cyclePeriodMs = 0; // 0: no demo cycle
    int pictures = 9;
    Device trigger;
    Device picture;
    std::optional<Device> waitAck; // the demo's next rise waits for this bit
    Faults faults;
    int idleTimeoutMs = 60000;
    int maxClients = 500;
    bool quiet = false;
};

enum class ParseResult {
    Run,
    ExitOk,   // help or version was asked for; `message` goes to standard output
    ExitUsage // invalid options; `message` goes to standard error, exit status 2
};

ParseResult parseOptions(const QStringList &arguments, Config &config, QString &message);

} // namespace plcsim

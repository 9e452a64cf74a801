#include "DemoCycle.h"
#include "Devices.h"
#include "Log.h"
#include "Options.h"
#include "ProcessSetup.h"
#include "Protocol.h"
#include "Server.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("plcsim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.1"));

    plcsim::Config config;
    QString message;
    switch (plcsim::parseOptions(QCoreApplication::arguments(), config, message)) {
    case plcsim::ParseResult::ExitOk:
        std::fputs(qPrintable(message + QLatin1Char('\n')), stdout);
        return 0;
    case plcsim::ParseResult::ExitUsage:
        std::fputs(qPrintable(message + QLatin1Char('\n')), stderr);
        return 2;
    case plcsim::ParseResult::Run:
        break;
    }

    if (!plcsim::reserveDescriptors(config.maxClients))
        return 1;
    if (!plcsim::watchSignals(app)) {
        std::fputs("plcsim: cannot install signal handlers\n", stderr);
        return 1;
    }

    plcsim::DeviceMemory memory;
    for (const plcsim::InitialValue &initial : config.initial)
        memory.write(initial.device, 0, initial.raw);

    const plcsim::Log log(config.quiet);
    plcsim::Protocol protocol(memory, {config.readOnly, config.model, config.errorNumber}, log);
    plcsim::Server server(protocol, config.faults, config.idleTimeoutMs, config.maxClients, log);
    if (!server.listen(config.bind, config.port)) {
        std::fprintf(stderr, "plcsim: cannot listen on %s port %u: %s\n",
                     qPrintable(config.bind.toString()), unsigned(config.port),
                     qPrintable(server.errorString()));
        return 1;
    }
    plcsim::Log::always("listening on " + server.listenAddress());

    plcsim::DemoCycle demo(memory, config.picture, config.trigger, config.pictures,
                           config.cyclePeriodMs, log);
    if (config.cyclePeriodMs > 0) {
        if (config.waitAck) {
            demo.waitFor(*config.waitAck);
            protocol.setWriteListener([&demo] { demo.deviceWritten(); });
        }
        demo.start();
        protocol.setModeListener([&demo](bool run) { run ? demo.resume() : demo.pause(); });
    }

    return QCoreApplication::exec();
}

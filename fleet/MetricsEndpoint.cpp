#include "MetricsEndpoint.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

QString metricsModulePath()
{
#ifdef PICTLINK_METRICS_MODULE
    // Relative to the executable, so the build tree and any install prefix both find it.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u'/' +
                           QStringLiteral(PICTLINK_METRICS_MODULE));
#else
    return {};
#endif
}

std::unique_ptr<MetricsEndpoint> loadMetricsEndpoint(const MetricsSource &source,
                                                     const HttpLimits &limits, LimitTimers *timers,
                                                     QString &error)
{
    const QString path = metricsModulePath();
    if (path.isEmpty()) {
        error = QStringLiteral("this build has no metrics endpoint");
        return nullptr;
    }
    // Never unloaded: the endpoint's code and Qt HTTP Server's stay for the process's lifetime.
    QLibrary module(path);
    auto *create =
        reinterpret_cast<CreateMetricsEndpoint *>(module.resolve(kCreateMetricsEndpoint));
    if (!create) {
        error = module.errorString();
        return nullptr;
    }
    return std::unique_ptr<MetricsEndpoint>(create(source, limits, timers));
}

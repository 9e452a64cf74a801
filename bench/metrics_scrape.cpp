// What a scrape of /metrics costs: the time from connect to the end of the response, over
// loopback, beside the floor of a plain QTcpServer on the same event loop that answers each
// connection with the same bytes, prepared in advance; and the formatting alone. The client is
// a blocking POSIX one on its own thread, so the window thread only serves.

#include "BenchCommon.h"
#include "HostLinkCodes.h"
#include "MetricsEndpoint.h"
#include "StationMetrics.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <thread>

namespace {

constexpr int kScrapes = 2000;

// One request on a fresh connection, read to the server's close; the bytes received.
qint64 scrapeOnce(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    const char request[] = "GET /metrics HTTP/1.1\r\nHost: station\r\n\r\n";
    if (send(fd, request, sizeof request - 1, 0) != ssize_t(sizeof request - 1)) {
        close(fd);
        return -1;
    }
    qint64 total = 0;
    char buffer[16384];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        total += n;
    }
    close(fd);
    return total;
}

// Scrapes `port` kScrapes times from another thread while this one serves; microseconds each.
std::vector<double> timeScrapes(quint16 port, qint64 &bytes)
{
    std::vector<double> micros;
    std::thread client([&] {
        for (int i = 0; i < kScrapes; ++i) {
            const auto start = std::chrono::steady_clock::now();
            bytes = scrapeOnce(port);
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
        }
        QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                  Qt::QueuedConnection);
    });
    QCoreApplication::exec();
    client.join();
    return micros;
}

// The floor: reads the request's header, writes the prepared bytes and closes.
class FixedAnswer : public QTcpServer
{
  public:
    explicit FixedAnswer(QByteArray response) : m_response(std::move(response)) {}

  protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            m_seen[socket] += socket->readAll();
            if (m_seen[socket].contains("\r\n\r\n")) {
                m_seen.remove(socket);
                socket->write(m_response);
                socket->disconnectFromHost();
            }
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

  private:
    QByteArray m_response;
    QHash<QTcpSocket *, QByteArray> m_seen;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    StationMetrics metrics;
    metrics.setUnshowableReasons({"missing", "unreadable", "incomplete", "undecodable"});
    metrics.pollingChanged(true, 1000);
    for (int i = 0; i < 5000; ++i)
        metrics.readFinished(i % 50 ? HL_OK : HLE_RESPONSE_TIMEOUT, 150'000 + i);
    for (int i = 0; i < 300; ++i)
        metrics.pictureShown(i % 9 + 1, i % 3 ? std::optional<double>(0.004) : std::nullopt);

    QString error;
    const std::unique_ptr<MetricsEndpoint> endpoint =
        loadMetricsEndpoint(metrics, HttpLimits{}, nullptr, error);
    if (!endpoint || !endpoint->listen(QHostAddress::LocalHost, 0, error)) {
        std::fprintf(stderr, "cannot listen: %s\n", qPrintable(error));
        return 1;
    }
    qint64 bytes = 0;
    const std::vector<double> served = timeScrapes(endpoint->port(), bytes);

    const QByteArray body = metrics.exposition();
    FixedAnswer floor("HTTP/1.1 200 OK\r\nContent-Type: " + StationMetrics::contentType() +
                      "\r\nContent-Length: " + QByteArray::number(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body);
    if (!floor.listen(QHostAddress::LocalHost, 0))
        return 1;
    qint64 floorBytes = 0;
    const std::vector<double> plain = timeScrapes(floor.serverPort(), floorBytes);
    if (bytes <= 0 || floorBytes <= 0) {
        std::fprintf(stderr, "a scrape failed\n");
        return 1;
    }

    std::vector<double> formatting;
    for (int i = 0; i < 2000; ++i) {
        QElapsedTimer timer;
        timer.start();
        const QByteArray text = metrics.exposition();
        formatting.push_back(double(timer.nsecsElapsed()) / 1000);
        if (text.isEmpty())
            return 1;
    }

    std::printf("%d scrapes each; response %lld bytes (floor %lld)\n", kScrapes, bytes, floorBytes);
    bench::printRow(QStringLiteral("scrape /metrics over loopback: median"),
                    bench::percentile(served, 50), QStringLiteral("µs"),
                    bench::percentile(plain, 50));
    bench::printRow(QStringLiteral("scrape /metrics over loopback: 99th percentile"),
                    bench::percentile(served, 99), QStringLiteral("µs"),
                    bench::percentile(plain, 99));
    bench::printRow(QStringLiteral("formatting the exposition: median"),
                    bench::percentile(formatting, 50), QStringLiteral("µs"));
    return 0;
}

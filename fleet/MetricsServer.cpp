/*
 * Answers GET and HEAD for two paths from a metrics source, over a TCP server that enforces the
 * connection limits. Accepted sockets pass from that TCP server to the HTTP layer, which parses
 * each request and hands it to one handler; the handler writes a single response and closes the
 * connection. The exported factory at the end is how the program reaches all this after opening
 * the module.
 */
#include "MetricsServer.h"

#include "BoundedTcpServer.h"
#include "MetricsSource.h"

#include <QAbstractHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>

using Status = QHttpServerResponder::StatusCode;

class MetricsServer::Http : public QAbstractHttpServer
{
  public:
    explicit Http(const MetricsSource &metrics) : m_metrics(metrics) {}

  protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override
    {
        const bool head = request.method() == QHttpServerRequest::Method::Head;
        QHttpServerResponder responder = makeResponder(request, socket);
        // Only the path is compared, so a query string is ignored: /metrics?x=1 is served, while
        // /metrics/ gets 404.
        const QByteArray path = request.url().path().toUtf8();
        // Some clients send "Content-Length: 0" with a GET: no body, so no refusal.
        const QByteArray length = request.value("content-length").trimmed();
        // The body test comes before the method test, so a POST with a body gets 413 and one
        // without gets 405.
        if (!request.body().isEmpty() || (!length.isEmpty() && length != "0") ||
            !request.value("transfer-encoding").isEmpty())
            answer(responder, head, Status::PayloadTooLarge, "a request body is refused\n");
        else if (!head && request.method() != QHttpServerRequest::Method::Get)
            answer(responder, head, Status::MethodNotAllowed, "only GET and HEAD\n");
        else if (path == "/metrics")
            answer(responder, head, Status::Ok, m_metrics.exposition(),
                   MetricsSource::contentType());
        else if (path == "/health") {
            // Read once, so the status code and the text describe the same moment.
            const MetricsSource::Health health = m_metrics.health();
            answer(responder, head, health.ok ? Status::Ok : Status::ServiceUnavailable,
                   health.text + '\n');
        } else
            answer(responder, head, Status::NotFound, "not found\n");
        // Closing after every response means a scraper's keep-alive never meets a connection
        // cut by the deadline in the middle of its next request.
        socket->disconnectFromHost();
        // True tells Qt HTTP Server that the request has been dealt with, refusals included, so it
        // does not go on to missingHandler.
        return true;
    }

    void missingHandler(const QHttpServerRequest &, QTcpSocket *socket) override
    {
        socket->disconnectFromHost();
    }

  private:
    static void answer(QHttpServerResponder &responder, bool head, Status status,
                       const QByteArray &body, const QByteArray &type = "text/plain; charset=utf-8")
    {
        responder.writeStatusLine(status);
        responder.writeHeader("Content-Type", type);
        responder.writeHeader("Content-Length", QByteArray::number(body.size()));
        responder.writeHeader("Connection", "close");
        if (status == Status::MethodNotAllowed)
            responder.writeHeader("Allow", "GET, HEAD");
        // A HEAD response keeps the length a GET would have: for an unknown path it says
        // Content-Length: 10 and sends no body.
        responder.writeBody(head ? QByteArray() : body);
    }

    // Held by reference and read at each request, so the source must outlive the server.
    const MetricsSource &m_metrics;
};

// The TCP server is a child of the Http object and is deleted with it, so m_http has to be
// initialised before m_tcp.
MetricsServer::MetricsServer(const MetricsSource &metrics, const HttpLimits &limits,
                             LimitTimers *timers)
    : m_http(std::make_unique<Http>(metrics)),
      m_tcp(new BoundedTcpServer(limits, timers, m_http.get()))
{
    // Qt HTTP Server warns on standard error about what a remote client sent (a WebSocket
    // upgrade, say): one journal line per request a scanner makes. QT_LOGGING_RULES still wins.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.httpserver.warning=false"));
}

MetricsServer::~MetricsServer() = default;

// The HTTP layer is bound only once the port is open; on failure it stays unbound and the socket's
// own error text is handed back.
bool MetricsServer::listen(const QHostAddress &address, quint16 port, QString &error)
{
    if (!m_tcp->listen(address, port)) {
        error = m_tcp->errorString();
        return false;
    }
    m_http->bind(m_tcp);
    return true;
}

quint16 MetricsServer::port() const
{
    return m_tcp->serverPort();
}

int MetricsServer::openConnections()
{
    return m_tcp->openConnections();
}

// The caller owns the returned object; loadMetricsEndpoint puts it in a unique_ptr.
extern "C" Q_DECL_EXPORT MetricsEndpoint *pictlinkCreateMetricsEndpoint(const MetricsSource &source,
                                                                        const HttpLimits &limits,
                                                                        LimitTimers *timers)
{
    return new MetricsServer(source, limits, timers);
}
// The loader casts an untyped symbol address to this type, so a changed signature must fail here,
// at compile time. The name is not checked: it has to match kCreateMetricsEndpoint.
static_assert(std::is_same_v<decltype(pictlinkCreateMetricsEndpoint), CreateMetricsEndpoint>);

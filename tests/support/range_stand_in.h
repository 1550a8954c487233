#pragma once

#include <QHash>
#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QList>
#include <QTcpServer>
#include <QUrl>

// A local stand-in of Have I Been Pwned's range service on a loopback port. It answers
// GET /range/<prefix> with the body set for that prefix (or with `status`), and records every
// request whole, and every connection made to it, whatever it asks.
class RangeStandIn
{
public:
    struct Request
    {
        QUrl url;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        QByteArray header(const QByteArray &name) const
        {
            for (const auto &[key, value] : headers) {
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    return value;
            }
            return {};
        }
        // Everything the request carried, for looking for what must not be there.
        QByteArray whole() const
        {
            QByteArray all = url.toEncoded() + '\n';
            for (const auto &[key, value] : headers)
                all += key + ": " + value + '\n';
            return all + body;
        }
    };

    RangeStandIn()
    {
        m_server.route("/range/<arg>",
                       [this](const QString &prefix, const QHttpServerRequest &request) {
                           requests << Request{request.url(), request.headers(), request.body()};
                           if (status != 200)
                               return QHttpServerResponse(QHttpServerResponder::StatusCode(status));
                           return QHttpServerResponse("text/plain", ranges.value(prefix));
                       });
    }

    bool listen()
    {
        if (!m_tcp->listen(QHostAddress::LocalHost))
            return false;
        m_server.bind(m_tcp); // the server takes it over
        return true;
    }
    // What the client is given as its range URL.
    QUrl url() const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/range").arg(m_tcp->serverPort()));
    }
    int connections() const { return m_tcp->connections; }

    QHash<QString, QByteArray> ranges; // prefix -> body
    int status = 200;
    QList<Request> requests;

private:
    class CountingServer : public QTcpServer
    {
    public:
        int connections = 0;

    protected:
        void incomingConnection(qintptr handle) override
        {
            ++connections;
            QTcpServer::incomingConnection(handle);
        }
    };

    QHttpServer m_server;
    CountingServer *m_tcp = new CountingServer;
};

#pragma once

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Stands between the client and the real Auth emulator: it passes every request on, notes what
// was asked (path and JSON body), and can hold the emulator's answers back until released, so
// that a test sees a request while it runs.
class AuthEmulatorProxy : public QTcpServer
{
public:
    struct Request
    {
        QString path; // without the query
        QJsonObject body;
    };

    AuthEmulatorProxy(QString upstreamHost, quint16 upstreamPort)
        : m_upstreamHost(std::move(upstreamHost)), m_upstreamPort(upstreamPort)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = nextPendingConnection())
                pair(client);
        });
        listen(QHostAddress::LocalHost);
    }
    ~AuthEmulatorProxy() override { qDeleteAll(m_connections); } // the sockets go with `this`

    // Requests for the account endpoints (sign-in, sign-up), in order.
    QList<Request> accountRequests() const
    {
        QList<Request> found;
        for (const Request &request : m_requests) {
            if (request.path.contains(u"/accounts:"))
                found << request;
        }
        return found;
    }
    void clearRequests() { m_requests.clear(); }

    // Answers from now on wait until release().
    void hold() { m_holding = true; }
    void release()
    {
        m_holding = false;
        for (Connection *connection : std::as_const(m_connections)) {
            if (connection->client && !connection->held.isEmpty())
                connection->client->write(std::exchange(connection->held, {}));
            if (connection->client && connection->upstreamGone)
                connection->client->disconnectFromHost();
        }
    }
    // Answers held back so far, in bytes.
    qsizetype heldBytes() const
    {
        qsizetype bytes = 0;
        for (const Connection *connection : m_connections)
            bytes += connection->held.size();
        return bytes;
    }

private:
    struct Connection
    {
        QPointer<QTcpSocket> client;
        QTcpSocket *upstream = nullptr;
        QByteArray toUpstream; // what the client sent before the emulator was reached
        QByteArray parsing;    // the client's bytes not yet noted as a whole request
        QByteArray held;
        bool upstreamGone = false;
    };

    void pair(QTcpSocket *client)
    {
        auto *connection = new Connection;
        connection->client = client;
        connection->upstream = new QTcpSocket(client);
        m_connections << connection;
        QTcpSocket *upstream = connection->upstream;

        connect(client, &QTcpSocket::readyRead, this, [this, connection] {
            const QByteArray bytes = connection->client->readAll();
            note(connection, bytes);
            if (connection->upstream->state() == QAbstractSocket::ConnectedState)
                connection->upstream->write(bytes);
            else
                connection->toUpstream += bytes;
        });
        connect(upstream, &QTcpSocket::connected, this, [connection] {
            connection->upstream->write(std::exchange(connection->toUpstream, {}));
        });
        connect(upstream, &QTcpSocket::readyRead, this, [this, connection] {
            const QByteArray bytes = connection->upstream->readAll();
            if (m_holding)
                connection->held += bytes;
            else
                connection->client->write(bytes);
        });
        // The emulator ends idle keep-alive connections; the client must see that too, or it
        // sends its next request into a dead connection and waits for its timeout.
        connect(upstream, &QTcpSocket::disconnected, this, [this, connection] {
            connection->upstreamGone = true;
            if (!m_holding || connection->held.isEmpty())
                connection->client->disconnectFromHost();
        });
        connect(client, &QTcpSocket::disconnected, this, [this, connection] {
            m_connections.removeOne(connection);
            connection->client->deleteLater(); // takes the upstream socket with it
            delete connection;
        });
        upstream->connectToHost(m_upstreamHost, m_upstreamPort);
    }

    // Splits the client's stream into HTTP requests (Content-Length bodies only).
    void note(Connection *connection, const QByteArray &bytes)
    {
        connection->parsing += bytes;
        for (;;) {
            const qsizetype headerEnd = connection->parsing.indexOf("\r\n\r\n");
            if (headerEnd < 0)
                return;
            const QByteArray header = connection->parsing.left(headerEnd);
            qsizetype length = 0;
            for (const QByteArray &line : header.split('\n')) {
                if (line.toLower().startsWith("content-length:"))
                    length = line.mid(15).trimmed().toLongLong();
            }
            if (connection->parsing.size() < headerEnd + 4 + length)
                return;
            const QByteArray body = connection->parsing.mid(headerEnd + 4, length);
            const QByteArray target = header.left(header.indexOf('\n')).split(' ').value(1);
            m_requests << Request{QString::fromLatin1(target.left(target.indexOf('?'))),
                                  QJsonDocument::fromJson(body).object()};
            connection->parsing.remove(0, headerEnd + 4 + length);
        }
    }

    QString m_upstreamHost;
    quint16 m_upstreamPort;
    bool m_holding = false;
    QList<Connection *> m_connections;
    QList<Request> m_requests;
};

#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// Passes TCP connections on to a target port, on the test's event loop; cut() breaks every
// connection and refuses new ones, as a network outage would, until restore(). stall() is a
// network that died silently (sleep, a change of network): the connections stay open but drop
// every byte either way, for good, and new ones are refused until resume(). dropAnswers() drops
// only what the service sends.
class TcpProxy : public QObject
{
public:
    TcpProxy(QString host, quint16 targetPort) : m_host(std::move(host)), m_targetPort(targetPort)
    {
        connect(&m_server, &QTcpServer::newConnection, this, &TcpProxy::accept);
    }

    bool listen(quint16 port = 0)
    {
        if (!m_server.listen(QHostAddress(m_host), port))
            return false;
        m_port = m_server.serverPort();
        return true;
    }
    quint16 port() const { return m_port; }

    void cut()
    {
        m_server.close();
        dropConnections();
    }
    bool restore() { return listen(m_port); }

    // The connections made so far end (as when the service closes them); new ones are taken.
    void dropConnections()
    {
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->abort();
        }
        m_sockets.clear();
    }

    // The service's answers on the connections made so far are dropped from now on, what the
    // client sends still reaches it: a Commit is applied and its answer never comes.
    void dropAnswers()
    {
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket && socket->property(Upstream).toBool())
                socket->setProperty(Stalled, true);
        }
    }

    void stall()
    {
        m_server.close();
        for (const QPointer<QTcpSocket> &socket : std::as_const(m_sockets)) {
            if (socket)
                socket->setProperty(Stalled, true);
        }
    }
    bool resume() { return listen(m_port); }

private:
    void accept()
    {
        while (QTcpSocket *client = m_server.nextPendingConnection()) {
            auto *upstream = new QTcpSocket(client);
            upstream->setProperty(Upstream, true);
            m_sockets << client << upstream;
            upstream->connectToHost(m_host, m_targetPort);
            connect(client, &QTcpSocket::readyRead, upstream, [client, upstream] {
                if (upstream->state() == QAbstractSocket::ConnectedState)
                    pass(client, upstream);
            });
            connect(upstream, &QTcpSocket::connected, client,
                    [client, upstream] { pass(client, upstream); });
            connect(upstream, &QTcpSocket::readyRead, client,
                    [client, upstream] { pass(upstream, client); });
            connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
            connect(upstream, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        }
    }

    static void pass(QTcpSocket *from, QTcpSocket *to)
    {
        const QByteArray bytes = from->readAll();
        if (!from->property(Stalled).toBool())
            to->write(bytes);
    }

    static constexpr const char *Stalled = "stalled";
    static constexpr const char *Upstream = "upstream";

    QString m_host;
    quint16 m_targetPort;
    quint16 m_port = 0;
    QTcpServer m_server;
    QList<QPointer<QTcpSocket>> m_sockets;
};

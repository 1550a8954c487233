/*
 * Makes one process the listener on a local socket name and lets others send it requests as lines
 * of JSON. claim() decides who listens; accepted connections go to serve(), which passes complete
 * lines to answer(), and that picks the handler registered under the request's name. send() is the
 * blocking counterpart for the other process, and both sides frame messages with toLine() and
 * fromLine().
 */
#include "platform/instance_channel.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

namespace {

QJsonObject refusal(const QString &why)
{
    return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}};
}

// Held while a process decides whether it is the first: a Unix socket's name is a file, and
// two processes that both found nobody listening would each remove the other's.
QString lockPath(const QString &serverName)
{
    // A bare name is taken as lying in the temporary folder, so "app" is locked by "app.lock"
    // there, while "/run/x/app" is locked by "/run/x/app.lock".
    const QString path = QFileInfo(serverName).isAbsolute()
                             ? serverName
                             : QDir(QDir::tempPath()).filePath(serverName);
    return path + QStringLiteral(".lock");
}

} // namespace

InstanceChannel::InstanceChannel(QString serverName, QObject *parent)
    : QObject(parent), m_name(std::move(serverName))
{
}

InstanceChannel::~InstanceChannel() = default;

InstanceChannel::Claim InstanceChannel::claim(QString *error)
{
    // Held until claim() returns, so that probing, removing and listening are one step to other
    // claimers. It is not kept while listening: later claimers find the listener with the probe.
    QLockFile lock(lockPath(m_name));
    if (!lock.tryLock(5000)) {
        if (error)
            *error = QStringLiteral("could not lock %1").arg(lockPath(m_name));
        return Claim::Failed;
    }
    // A process that is busy still has its connections accepted: it counts as running.
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(2000))
        return Claim::AnotherIsRunning;

    // Must come after the probe: removing the name of a live listener would cut it off from new
    // connections.
    QLocalServer::removeServer(m_name); // what a process that ended without closing left
    auto *server = new QLocalServer(this);
    // Set before listen(), which creates the socket with these options.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        if (error)
            *error = server->errorString();
        delete server;
        return Claim::Failed;
    }
    m_server = server;
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server->nextPendingConnection())
            serve(socket);
    });
    return Claim::Listening;
}

void InstanceChannel::handle(const QString &request, Handler handler)
{
    m_handlers.insert(request, std::move(handler));
}

void InstanceChannel::serve(QLocalSocket *socket)
{
    // A peer that never ends its line fills this much and no more.
    socket->setReadBufferSize(maxMessageBytes);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
        // readyRead does not follow line ends: it may bring half a line or several. Complete ones
        // are answered in order, the rest stays buffered.
        while (socket->canReadLine())
            socket->write(toLine(answer(socket->readLine())));
        // What is left here has no newline. Once it fills the 65536-byte buffer no newline can
        // arrive any more, whereas a line of 65536 bytes with its newline was already read by the
        // loop.
        if (socket->bytesAvailable() >= maxMessageBytes) {
            socket->write(toLine(refusal(QStringLiteral("message too long"))));
            socket->disconnectFromServer();
        }
    });
}

QJsonObject InstanceChannel::answer(const QByteArray &line) const
{
    const std::optional<QJsonObject> request = fromLine(line);
    if (!request)
        return refusal(QStringLiteral("not a JSON object"));
    // A missing name and one that is not a string both come out empty, so {"request": 5} is
    // refused here as well.
    const QString name = request->value(QLatin1String("request")).toString();
    if (name.isEmpty())
        return refusal(QStringLiteral("no request named"));
    const auto handler = m_handlers.constFind(name);
    if (handler == m_handlers.cend())
        return refusal(QStringLiteral("unknown request"));
    // Runs inside the socket's readyRead, so a slow handler holds up other requests. Its object is
    // sent unchanged: it has to set "ok" itself.
    return (*handler)(*request);
}

std::optional<QJsonObject> InstanceChannel::send(const QString &serverName,
                                                 const QJsonObject &request, int timeoutMs,
                                                 QString *error)
{
    // One deadline for connecting and reading together: of 1000 ms, a connect that takes 300
    // leaves 700 for the answer.
    const QDeadlineTimer deadline(timeoutMs);
    const auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return std::nullopt;
    };
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return fail(socket.errorString());
    socket.write(toLine(request));
    while (!socket.canReadLine()) {
        // Keeps a listener that never ends its line from filling memory until the deadline.
        if (socket.bytesAvailable() > maxMessageBytes)
            return fail(QStringLiteral("the answer is too long"));
        if (!socket.waitForReadyRead(int(deadline.remainingTime())))
            return fail(deadline.hasExpired() ? QStringLiteral("no answer in time")
                                              : socket.errorString());
    }
    // A refusal is an answer too: {"ok": false} is returned as an object, and the caller has to
    // look at "ok".
    const std::optional<QJsonObject> answer = fromLine(socket.readLine());
    if (!answer)
        return fail(QStringLiteral("the answer is not a JSON object"));
    return answer;
}

QByteArray InstanceChannel::toLine(const QJsonObject &message)
{
    // Compact JSON has no line break of its own: a newline in a string is written \n.
    return QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<QJsonObject> InstanceChannel::fromLine(const QByteArray &line)
{
    // Broken JSON gives a null document, which is no object, so it ends up like an array or an
    // empty line.
    const QJsonDocument document = QJsonDocument::fromJson(line.trimmed());
    if (!document.isObject())
        return std::nullopt;
    return document.object();
}

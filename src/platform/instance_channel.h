#pragma once

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

class QLocalServer;
class QLocalSocket;

// The channel between the program's processes of one user and session: a local socket (a Unix
// socket in the user's runtime folder, a named pipe on Windows) named after the app id. The
// first process listens; a later one sends it requests, each answered once.
//
// A message is one line of compact JSON in UTF-8, at most maxMessageBytes with its newline:
//   request  {"request": "raise", ...its arguments}
//   answer   {"ok": true, ...} or {"ok": false, "error": "why"}
// Several requests may follow one another on one connection; their answers come in order.
// A line that is not a JSON object naming a request is answered with an error. A line too long
// ends the connection, after an error answer that a peer still writing may not get.
//
// Nothing that crosses it may be a secret: on Windows another user of the machine could have
// taken the pipe's name first. A request that ever needs to trust its peer must check who it is.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    static constexpr qsizetype maxMessageBytes = 64 * 1024;
    using Handler = std::function<QJsonObject(const QJsonObject &request)>;

    // The channel's name for `appId`, per user and session (platform code, chosen in CMake).
    static QString serverName(const QString &appId);

    explicit InstanceChannel(QString serverName, QObject *parent = nullptr);
    ~InstanceChannel() override;

    QString name() const { return m_name; }

    enum class Claim
    {
        Listening,        // this process is the first: it answers requests from now on
        AnotherIsRunning, // a process listens already: send it a request
        Failed,           // nobody listens, yet this process could not (see `error`)
    };
    // Listens unless another process does. A name left by a process that ended without closing
    // it is taken over. Two processes claiming at once never both listen.
    Claim claim(QString *error = nullptr);

    // While listening, answers requests named `request` with `handler`'s answer.
    void handle(const QString &request, Handler handler);

    // From another process: sends `request` and waits at most `timeoutMs` for its answer;
    // nothing when no process answered (`error` says why).
    static std::optional<QJsonObject> send(const QString &serverName, const QJsonObject &request,
                                           int timeoutMs, QString *error = nullptr);

    // The wire form of one message, and back. fromLine() is empty for anything but an object.
    static QByteArray toLine(const QJsonObject &message);
    static std::optional<QJsonObject> fromLine(const QByteArray &line);

private:
    void serve(QLocalSocket *socket);
    QJsonObject answer(const QByteArray &line) const;

    QString m_name;
    QLocalServer *m_server = nullptr;
    QHash<QString, Handler> m_handlers;
};

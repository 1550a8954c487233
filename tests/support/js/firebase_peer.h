#pragma once

#include "firebase/app_options.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTimer>

// The official Firebase JavaScript SDK in a Node process (firebase_peer.mjs), as another
// device on the same vault. Calls block with the event loop running, so this program's own
// client keeps working meanwhile. Commands may carry an account's password: they go to the
// process's stdin only and are never logged.
class FirebasePeer
{
public:
    struct Answer
    {
        bool ok = false;
        QJsonValue result;
        QString code;  // the SDK's error code ("permission-denied"); empty on success
        QString error; // its message, or why no answer came

        QString shown() const
        {
            return ok ? QStringLiteral("ok") : code + QLatin1Char(' ') + error;
        }
    };

    FirebasePeer(const QString &node, const QString &script)
    {
        m_process.setProgram(node);
        m_process.setArguments({script});
        // The SDK's own warnings go to stderr; they pass through unchanged.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    }

    ~FirebasePeer()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        call({{"op", "exit"}}, 10000);
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(2000);
        }
    }

    FirebasePeer(const FirebasePeer &) = delete;
    FirebasePeer &operator=(const FirebasePeer &) = delete;

    // Starts Node and points the SDK at the emulators of `options`.
    Answer start(const FirebaseOptions &options)
    {
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return failed(QStringLiteral("node did not start: ") + m_process.errorString());
        return call({{"op", "init"},
                     {"host", options.emulatorHost},
                     {"authPort", options.authEmulatorPort},
                     {"firestorePort", options.firestoreEmulatorPort},
                     {"projectId", options.projectId},
                     {"apiKey", options.apiKey}});
    }

    // Sends `command` (its "op" and arguments) and waits for its answer.
    Answer call(QJsonObject command, int timeoutMs = 60000)
    {
        if (m_process.state() != QProcess::Running)
            return failed(QStringLiteral("the peer is not running"));
        const int req = ++m_lastReq;
        command.insert(QStringLiteral("req"), req);
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');

        QEventLoop loop;
        QTimer timeout;
        timeout.setSingleShot(true);
        QObject::connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
        const auto answered =
            QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, [&] {
                if (m_answers.contains(req))
                    loop.quit();
            });
        const auto ended =
            QObject::connect(&m_process, &QProcess::finished, &loop, &QEventLoop::quit);
        timeout.start(timeoutMs);
        if (!m_answers.contains(req))
            loop.exec();
        QObject::disconnect(answered);
        QObject::disconnect(ended);
        if (!m_answers.contains(req)) {
            return failed(m_process.state() == QProcess::Running
                              ? QStringLiteral("no answer in %1 ms").arg(timeoutMs)
                              : QStringLiteral("the peer ended"));
        }
        const QJsonObject line = m_answers.take(req);
        return {line.value("ok").toBool(), line.value("result"), line.value("code").toString(),
                line.value("error").toString()};
    }

    // The lines of live queries ("event": "snapshot" or "error"), in arrival order.
    QList<QJsonObject> events;

private:
    static Answer failed(const QString &why) { return {false, {}, QStringLiteral("peer"), why}; }

    void readLines()
    {
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            const QJsonObject object = QJsonDocument::fromJson(line).object();
            if (object.contains(QStringLiteral("event")))
                events.append(object);
            else if (object.contains(QStringLiteral("req")))
                m_answers.insert(object.value("req").toInt(), object);
        }
    }

    QProcess m_process;
    int m_lastReq = 0;
    QHash<int, QJsonObject> m_answers;
};

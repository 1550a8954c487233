/*
 * Runs a Node child process and talks to it in lines of JSON: a command goes out on its standard
 * input, an answer comes back on its standard output. call() gives each command a number, "req",
 * and waits in a nested event loop. The handler set in the constructor files each answer in
 * m_answers under that number, where call() finds it. launch() starts the process, so it has to
 * come before other calls.
 */
#pragma once

#include <QEventLoop>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QTimer>

// Debian's Chromium with the extension loaded, through browser_driver.mjs (Node and
// puppeteer-core). Calls block with the event loop running, so that the app in this process
// answers the browser meanwhile.
class BrowserDriver
{
public:
    struct Answer
    {
        bool ok = false;
        QJsonValue result;
        QString error;
    };

    BrowserDriver()
    {
        m_process.setProgram(QStringLiteral(OSTREL_NODE_EXECUTABLE));
        m_process.setArguments({QStringLiteral(OSTREL_BROWSER_DRIVER)});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Connected before the check in call(), and Qt runs slots in the order of connection: an
        // answer is filed by the time that check looks for it.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            while (m_process.canReadLine()) {
                const QJsonObject line = QJsonDocument::fromJson(m_process.readLine()).object();
                // A line that is not a JSON object lands under 0, which no call waits for: the
                // first number is 1.
                m_answers.insert(line.value(QStringLiteral("req")).toInt(), line);
            }
        });
    }
    ~BrowserDriver()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        call({{"op", "exit"}}, 20000);
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }
    BrowserDriver(const BrowserDriver &) = delete;
    BrowserDriver &operator=(const BrowserDriver &) = delete;

    // Starts the browser over a profile folder of its own with the extension in `extension`.
    Answer launch(const QString &userDataDir, const QString &extension)
    {
        m_process.start();
        if (!m_process.waitForStarted(10000))
            return {false, {}, QStringLiteral("node did not start")};
        return call({{"op", "launch"},
                     {"chromium", QStringLiteral("/usr/bin/chromium")},
                     {"userDataDir", userDataDir},
                     {"extension", extension}},
                    60000);
    }

    // Sends `command` (its "op" and arguments) and waits for its answer.
    Answer call(QJsonObject command, int timeoutMs = 30000)
    {
        if (m_process.state() != QProcess::Running)
            return {false, {}, QStringLiteral("the driver is not running")};
        const int req = ++m_lastReq;
        command.insert(QStringLiteral("req"), req);
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        QEventLoop loop;
        // With the loop as context, the timer goes when call() returns early.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        const auto check = [&] {
            if (m_answers.contains(req) || m_process.state() != QProcess::Running)
                loop.quit();
        };
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &loop, check);
        QObject::connect(&m_process, &QProcess::finished, &loop, check);
        if (!m_answers.contains(req))
            loop.exec();
        // Reached after a timeout or when the process ended. An answer that comes later stays in
        // the hash under its own number and is not taken for another call's.
        if (!m_answers.contains(req))
            return {
                false, {}, QStringLiteral("no answer to %1").arg(command.value("op").toString())};
        const QJsonObject line = m_answers.take(req);
        return {line.value("ok").toBool(), line.value("result"), line.value("error").toString()};
    }

private:
    QProcess m_process;
    int m_lastReq = 0;
    QHash<int, QJsonObject> m_answers;
};

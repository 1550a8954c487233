#pragma once

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

// The test session's keyring (gnome-keyring behind the Secret Service) locked and unlocked, and
// its real unlock prompt (gcr-prompter, on the test's display) answered with key presses, as a
// person at the machine would: Escape dismisses it, the keyring password and Return unlock.
class KeyringPrompts
{
public:
    // The password the test command unlocks the session's keyring with.
    static inline const QString KeyringPassword = QStringLiteral("x");

    ~KeyringPrompts()
    {
        if (m_prompter.state() != QProcess::NotRunning) {
            m_prompter.kill();
            m_prompter.waitForFinished();
        }
    }

    // What is missing for the prompts to be answered here, or empty.
    static QString missing()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            return QStringLiteral("xdotool is not installed");
        if (!QFile::exists(QString::fromLatin1(Prompter)))
            return QStringLiteral("gcr-prompter is not installed");
        return {};
    }

    // Starts the prompter on the test's display and session bus (the bus would start one
    // without the display).
    bool startPrompter()
    {
        m_prompter.setProgram(QString::fromLatin1(Prompter));
        m_prompter.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_prompter.start();
        return m_prompter.waitForStarted();
    }

    static QString defaultCollection()
    {
        QDBusMessage call = secretService(QStringLiteral("ReadAlias"));
        call << QStringLiteral("default");
        const QDBusReply<QDBusObjectPath> reply = QDBusConnection::sessionBus().call(call);
        return reply.isValid() ? reply.value().path() : QString();
    }

    static bool isLocked()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            Service, defaultCollection(), QStringLiteral("org.freedesktop.DBus.Properties"),
            QStringLiteral("Get"));
        call << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
        const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
        return reply.isValid() && reply.value().variant().toBool();
    }

    // Locks the default collection, as the desktop does after a while or at a screen lock.
    static bool lock()
    {
        QDBusMessage call = secretService(QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection())});
        QDBusConnection::sessionBus().call(call);
        return isLocked();
    }

    // Unlocks the default collection through the prompter, answering its prompt.
    bool unlock() const
    {
        QDBusMessage call = secretService(QStringLiteral("Unlock"));
        call << QVariant::fromValue(QList<QDBusObjectPath>{QDBusObjectPath(defaultCollection())});
        const QDBusMessage reply = QDBusConnection::sessionBus().call(call);
        if (reply.arguments().size() != 2)
            return false;
        const QString prompt = qdbus_cast<QDBusObjectPath>(reply.arguments().at(1)).path();
        if (prompt != QLatin1String("/")) {
            QDBusMessage show = QDBusMessage::createMethodCall(
                Service, prompt, QStringLiteral("org.freedesktop.Secret.Prompt"),
                QStringLiteral("Prompt"));
            show << QString();
            QDBusConnection::sessionBus().call(show);
            if (!waitForPrompt() || !answer())
                return false;
        }
        return QTest::qWaitFor([] { return !isLocked(); }, 10000);
    }

    // The window of an open unlock prompt, or empty.
    static QString promptWindow()
    {
        QProcess search;
        search.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--name"),
                                                 QStringLiteral("Unlock")});
        search.waitForFinished();
        return QString::fromLatin1(search.readAllStandardOutput())
            .split('\n')
            .constFirst()
            .trimmed();
    }
    bool waitForPrompt(int timeoutMs = 15000) const
    {
        return QTest::qWaitFor([] { return !promptWindow().isEmpty(); }, timeoutMs);
    }

    // Presses Escape in the open prompt: the person declines to unlock.
    static bool dismiss() { return keys({QStringLiteral("key"), QStringLiteral("Escape")}); }
    // Types the keyring's password and Return in the open prompt.
    static bool answer()
    {
        return keys({QStringLiteral("type"), KeyringPassword}) &&
               keys({QStringLiteral("key"), QStringLiteral("Return")});
    }

private:
    static constexpr const char *Prompter = "/usr/libexec/gcr-prompter";
    static inline const QString Service = QStringLiteral("org.freedesktop.secrets");

    static QDBusMessage secretService(const QString &method)
    {
        return QDBusMessage::createMethodCall(Service, QStringLiteral("/org/freedesktop/secrets"),
                                              QStringLiteral("org.freedesktop.Secret.Service"),
                                              method);
    }

    static bool keys(const QStringList &command)
    {
        const QString window = promptWindow();
        if (window.isEmpty())
            return false;
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"),
                      QStringList{QStringLiteral("windowfocus"), QStringLiteral("--sync"), window} +
                          command);
        return xdotool.waitForFinished() && xdotool.exitCode() == 0;
    }

    QProcess m_prompter;
};

#pragma once

#include "support/futures.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <signal.h>
#include <sys/prctl.h>

// For children that must die with the test, so that a crash leaves no daemon behind.
inline void dieWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

// A dbus-daemon of the test's own, set up as a system bus on which anyone may own any name and
// send anything. It goes with the test, or when stopped.
class PrivateSystemBus
{
public:
    ~PrivateSystemBus() { stop(); }

    // Starts it with its configuration and socket in `dir`: the empty text when it runs,
    // otherwise why it does not.
    QString start(const QString &dir)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return QStringLiteral("dbus-daemon is not installed");
        QFile config(dir + QStringLiteral("/system-bus.conf"));
        if (!config.open(QIODevice::WriteOnly))
            return QStringLiteral("cannot write ") + config.fileName();
        config.write("<busconfig><type>system</type><listen>unix:path=" + dir.toUtf8() +
                     "/system_bus_socket</listen><auth>EXTERNAL</auth>"
                     "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/>"
                     "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/></policy>"
                     "</busconfig>");
        config.close();
        m_daemon.setChildProcessModifier(dieWithParent);
        m_daemon.start(program, {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                 QStringLiteral("--config-file=") + config.fileName()});
        if (!m_daemon.waitForReadyRead(OperationTimeoutMs))
            return QStringLiteral("dbus-daemon did not start");
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return {};
    }

    const QString &address() const noexcept { return m_address; }

    void stop()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(OperationTimeoutMs))
            m_daemon.kill();
    }

private:
    QProcess m_daemon;
    QString m_address;
};

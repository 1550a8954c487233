/*
 * Turns the start at sign-in on and off through a single registry value. Its existence is the
 * whole state and nothing is cached, so a change made elsewhere shows at the next isEnabled().
 */
#include "platform/windows_autostart.h"

#include <QDir>
#include <QSettings>

namespace {

const QString RunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

} // namespace

WindowsAutostart::WindowsAutostart(QString appName, QString program)
    : m_appName(std::move(appName)), m_program(std::move(program))
{
}

bool WindowsAutostart::isEnabled() const
{
    return QSettings(RunKey, QSettings::NativeFormat).contains(m_appName);
}

bool WindowsAutostart::setEnabled(bool enabled, QString *error)
{
    QSettings run(RunKey, QSettings::NativeFormat);
    if (enabled)
        // Quoted: the path usually holds spaces ("Program Files").
        run.setValue(m_appName, QStringLiteral("\"%1\"").arg(QDir::toNativeSeparators(m_program)));
    else
        run.remove(m_appName);
    // Pending changes are written before status() is asked, as setValue() and remove() return no
    // result themselves.
    run.sync();
    if (run.status() == QSettings::NoError)
        return true;
    if (error)
        *error = QStringLiteral("Windows refused to change the programs started at sign-in");
    return false;
}

/*
 * Turns starting at login on and off by writing or deleting one desktop entry, and tells whether
 * it is on by reading that file back. No state is cached: the path is worked out and the file
 * looked at on each call, so a change made from outside counts at the next one. Enabling writes
 * the whole text anew.
 */
#include "platform/xdg_autostart.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

XdgAutostart::XdgAutostart(QString appId, QString appName, QString program)
    : m_appId(std::move(appId)), m_appName(std::move(appName)), m_program(std::move(program))
{
}

QString XdgAutostart::entryPath() const
{
    // XDG_CONFIG_HOME, else ~/.config.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart/") + m_appId + QStringLiteral(".desktop");
}

QString XdgAutostart::execArgument(const QString &program)
{
    // Inside double quotes a backslash escapes ", `, $ and itself; then the value's own escapes
    // (a backslash doubled again, line breaks and tabs as \n, \t, \r); % is a field code's start.
    QString quoted;
    for (const QChar c : program) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    // The second layer goes over the finished quoting, because a reader undoes the two in reverse
    // order. The path /opt/a$b is first quoted as "/opt/a\$b" and ends as "/opt/a\\$b"; a single
    // backslash in the path ends as four.
    QString value;
    for (const QChar c : QStringLiteral("\"%1\"").arg(quoted)) {
        switch (c.unicode()) {
        case '\\':
            value += QStringLiteral("\\\\");
            break;
        case '\n':
            value += QStringLiteral("\\n");
            break;
        case '\t':
            value += QStringLiteral("\\t");
            break;
        case '\r':
            value += QStringLiteral("\\r");
            break;
        case '%':
            value += QStringLiteral("%%");
            break;
        default:
            value += c;
        }
    }
    return value;
}

QString XdgAutostart::entry() const
{
    // One arg() call with all three values fills the places in a single pass, so a %2 inside the
    // app's name stays as it is.
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Exec=%2\n"
                          "Icon=%3\n"
                          "Terminal=false\n")
        .arg(m_appName, execArgument(m_program), m_appId);
}

bool XdgAutostart::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    // An entry with Hidden=true is one the person turned off and must be taken as absent.
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // A Hidden key under another group's header does not count.
        if (line.startsWith(u'['))
            inEntry = line == QLatin1String("[Desktop Entry]");
        else if (inEntry && line.section(u'=', 0, 0).trimmed() == QLatin1String("Hidden") &&
                 line.section(u'=', 1).trimmed() == QLatin1String("true"))
            return false;
    }
    return true;
}

bool XdgAutostart::setEnabled(bool enabled, QString *error)
{
    const QString path = entryPath();
    if (!enabled) {
        // An entry already absent is success, so turning off twice is harmless.
        if (!QFile::exists(path) || QFile::remove(path))
            return true;
        if (error)
            *error = QStringLiteral("Could not remove %1").arg(QDir::toNativeSeparators(path));
        return false;
    }
    // QSaveFile replaces the target only at commit(), so a failed write leaves an earlier entry
    // whole.
    QSaveFile file(path);
    if (QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
        file.write(entry().toUtf8()) >= 0 && file.commit())
        return true;
    if (error)
        *error = QStringLiteral("Could not write %1: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorString());
    return false;
}

#include "browser_protocol/browser_socket.h"

#include <QDir>
#include <QStandardPaths>

QString browserSocketName()
{
#ifdef Q_OS_WIN
    // Pipe names are seen by every session of the machine: the user's name keeps them apart.
    return QStringLiteral("ostrel-browser-") + qEnvironmentVariable("USERNAME");
#else
    // $XDG_RUNTIME_DIR, the user's own (0700) and emptied at logout.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(runtime).filePath(QStringLiteral("ostrel-browser.sock"));
#endif
}

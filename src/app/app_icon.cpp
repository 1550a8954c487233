/*
 * Builds the icon from the app.png in each size folder under the resource path :/app-icon.
 */
#include "app/app_icon.h"

#include <QDir>

QIcon appIcon()
{
    QIcon icon;
    const QDir sizes(QStringLiteral(":/app-icon"));
    for (const QString &size : sizes.entryList(QDir::Dirs))
        icon.addFile(sizes.filePath(size + QStringLiteral("/app.png")));
    return icon;
}

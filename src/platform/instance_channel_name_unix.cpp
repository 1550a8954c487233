#include "platform/instance_channel.h"

#include <QStandardPaths>

QString InstanceChannel::serverName(const QString &appId)
{
    // The user's runtime folder (XDG_RUNTIME_DIR, or a folder of mode 0700 Qt makes in the
    // temporary one): the user's own, and it lasts as long as the user's sessions.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') +
           appId + QStringLiteral(".instance");
}

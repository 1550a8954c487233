#include "platform/instance_channel.h"

#include <QCryptographicHash>
#include <windows.h>

QString InstanceChannel::serverName(const QString &appId)
{
    // Pipe names are one namespace for the whole machine: the user and the session (fast user
    // switching, Remote Desktop) are part of the name. The user's name is hashed, so that no
    // character of it can end up as a path separator.
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    wchar_t user[257] = {};
    DWORD length = 257;
    if (!GetUserNameW(user, &length))
        length = 1;
    const QByteArray userHash =
        QCryptographicHash::hash(QString::fromWCharArray(user, int(length) - 1).toUtf8(),
                                 QCryptographicHash::Sha256)
            .toHex()
            .left(16);
    return QStringLiteral("%1-%2-%3")
        .arg(appId, QString::fromLatin1(userHash), QString::number(session));
}

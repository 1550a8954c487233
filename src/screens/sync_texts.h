#pragma once

#include <QString>

// "1 change waiting to sync", "3 changes waiting to sync": the changes the cloud does not have
// yet, as the home screen and the reset screen count them.
inline QString changesWaitingToSync(int count)
{
    return count == 1 ? QStringLiteral("1 change waiting to sync")
                      : QStringLiteral("%1 changes waiting to sync").arg(count);
}

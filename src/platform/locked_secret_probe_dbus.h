#pragma once

#include <QDBusConnection>
#include <QFuture>
#include <QString>

// lockedSecretExists() asking the Secret Service on `bus` (tests use a bus of their own).
QFuture<bool> lockedSecretExists(const QString &service, const QString &key,
                                 const QDBusConnection &bus);

#pragma once

#include <QFuture>
#include <QString>

// Whether the platform's secret store holds the record of `key` under `service` (QtKeychain's
// attributes) locked, so that reading it found nothing. On Linux a keyring whose unlock prompt
// was dismissed answers a read as if the record did not exist; this tells the two apart.
// Completes with false where nothing can be asked (no Secret Service, another platform).
QFuture<bool> lockedSecretExists(const QString &service, const QString &key);

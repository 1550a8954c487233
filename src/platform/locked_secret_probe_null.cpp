#include "core/future.h"
#include "platform/locked_secret_probe.h"

// Other platforms' stores say when a record is locked rather than absent.
QFuture<bool> lockedSecretExists(const QString &, const QString &)
{
    return Async::ready(false);
}

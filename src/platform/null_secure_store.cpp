/*
 * Answers reads, writes and removals with a failed future carrying one shared message, so a caller
 * sees an error rather than an empty value or a silent loss.
 */
#include "platform/null_secure_store.h"

#include "core/future.h"

namespace {
QString unavailable()
{
    return QStringLiteral("No secure store is available on this platform");
}
} // namespace

QFuture<std::optional<QString>> NullSecureStore::read(const QString &)
{
    return Async::failed<std::optional<QString>>(unavailable());
}

QFuture<void> NullSecureStore::write(const QString &, const QString &)
{
    return Async::failed<void>(unavailable());
}

QFuture<void> NullSecureStore::remove(const QString &)
{
    return Async::failed<void>(unavailable());
}

// Placeholder until the keychain store lands.
#include "core/future.h"
#include "platform/secure_store.h"

namespace {
class NullSecureStore final : public SecureStore
{
public:
    QFuture<std::optional<QString>> read(const QString &) override
    {
        return Async::failed<std::optional<QString>>(QStringLiteral("No secure store on this platform"));
    }
    QFuture<void> write(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("No secure store on this platform"));
    }
    QFuture<void> remove(const QString &) override
    {
        return Async::failed<void>(QStringLiteral("No secure store on this platform"));
    }
};
std::shared_ptr<SecureStore> g_store;
} // namespace

std::shared_ptr<SecureStore> platformSecureStore()
{
    if (!g_store)
        g_store = std::make_shared<NullSecureStore>();
    return g_store;
}

void setPlatformSecureStore(std::shared_ptr<SecureStore> store) { g_store = std::move(store); }

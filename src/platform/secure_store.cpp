/*
 * Hands out one process-wide secure store, made on first use and of the kind chosen at build time.
 * The mutex guards the pointer, not the store's own operations; setting a null store makes the
 * next request build a fresh one.
 */
#include "platform/secure_store.h"

#ifdef OSTREL_SECURE_STORE_KEYCHAIN
#include "platform/keychain_secure_store.h"
#else
#include "platform/null_secure_store.h"
#endif

#include <QMutex>

namespace {

QMutex g_mutex;
std::shared_ptr<SecureStore> g_store;

std::shared_ptr<SecureStore> makeStore()
{
#ifdef OSTREL_SECURE_STORE_KEYCHAIN
    return std::make_shared<KeychainSecureStore>();
#else
    return std::make_shared<NullSecureStore>();
#endif
}

} // namespace

std::shared_ptr<SecureStore> platformSecureStore()
{
    QMutexLocker lock(&g_mutex);
    if (!g_store)
        g_store = makeStore();
    return g_store;
}

void setPlatformSecureStore(std::shared_ptr<SecureStore> store)
{
    QMutexLocker lock(&g_mutex);
    g_store = std::move(store);
}

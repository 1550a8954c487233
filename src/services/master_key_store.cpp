/*
 * Forwards each call to the secure store under one fixed key; the default constructor picks the
 * platform's store, the other takes the caller's.
 */
#include "services/master_key_store.h"

MasterKeyStore::MasterKeyStore() : MasterKeyStore(platformSecureStore()) {}

MasterKeyStore::MasterKeyStore(std::shared_ptr<SecureStore> store) : m_store(std::move(store)) {}

QFuture<std::optional<QString>> MasterKeyStore::read() const { return m_store->read(Key); }

QFuture<void> MasterKeyStore::write(const QString &masterPassword) const
{
    return m_store->write(Key, masterPassword);
}

QFuture<void> MasterKeyStore::deleteKey() const { return m_store->remove(Key); }

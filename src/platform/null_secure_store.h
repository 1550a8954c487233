#pragma once

#include "platform/secure_store.h"

// The store of builds without a platform keychain: it refuses every operation, so that
// nothing secret is ever kept in plain storage.
class NullSecureStore final : public SecureStore
{
public:
    QFuture<std::optional<QString>> read(const QString &key) override;
    QFuture<void> write(const QString &key, const QString &value) override;
    QFuture<void> remove(const QString &key) override;
};

#pragma once

#include "platform/secure_store.h"

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

// The one record of the master password on this device, under the key "master_key" of the
// platform's secure store. Handles are cheap; all of them reach the same record.
class MasterKeyStore
{
public:
    static inline const QString Key = QStringLiteral("master_key");

    MasterKeyStore();
    explicit MasterKeyStore(std::shared_ptr<SecureStore> store);

    QFuture<std::optional<QString>> read() const;
    QFuture<void> write(const QString &masterPassword) const;
    QFuture<void> deleteKey() const;

private:
    std::shared_ptr<SecureStore> m_store;
};

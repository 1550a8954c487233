#pragma once

#include "core/future.h"
#include "platform/secure_store.h"

#include <QHash>

// A secure store kept in memory for the run: for sessions that need no keyring (benchmarks),
// or that must not share the keyring's one record (two accounts' clients at once).
class MemorySecureStore final : public SecureStore
{
public:
    QFuture<std::optional<QString>> read(const QString &key) override
    {
        return Async::ready(m_records.contains(key) ? std::optional(m_records.value(key))
                                                    : std::nullopt);
    }
    QFuture<void> write(const QString &key, const QString &value) override
    {
        m_records.insert(key, value);
        return Async::ready();
    }
    QFuture<void> remove(const QString &key) override
    {
        m_records.remove(key);
        return Async::ready();
    }

private:
    QHash<QString, QString> m_records;
};

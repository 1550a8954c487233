#pragma once

#include "firebase/firestore/local_store.h"
#include "platform/secure_store.h"

#include <QFuture>
#include <QString>
#include <memory>

// A local store's generation kept in the platform's secure store, beside the store's key: out
// of reach of whoever can put back an older copy of the file. Each generation the store reaches
// is written there, one write at a time, the newest last; a write that fails is tried again
// with the next generation. Used from the thread that read it.
class SecureStoreGeneration final : public StoreGeneration,
                                    public std::enable_shared_from_this<SecureStoreGeneration>
{
public:
    // The generation kept under `name` (0 when none is). Fails when the secure store cannot be
    // read: an older copy could not be told apart then, and the store is not to be opened.
    static QFuture<std::shared_ptr<SecureStoreGeneration>> read(std::shared_ptr<SecureStore> store,
                                                                const QString &name);

    qint64 known() const override { return m_known; }
    void reached(qint64 generation) override;

    SecureStoreGeneration(std::shared_ptr<SecureStore> store, QString name, qint64 kept);

private:
    void writeNewest();

    std::shared_ptr<SecureStore> m_store;
    QString m_name;
    qint64 m_known = 0;
    qint64 m_kept = 0;
    bool m_writing = false;
};

#pragma once

#include "platform/secure_store.h"

// SecureStore over QtKeychain (Secret Service on Linux, Keychain on macOS, Credential Manager
// on Windows). Records live under one service name; each key is one record. The plain-text
// fallback of QtKeychain is always off: an unreachable keychain fails the operation.
// Operations must be started on a thread with an event loop (the UI thread); they complete
// on that thread.
class KeychainSecureStore final : public SecureStore
{
public:
    static inline const QString DefaultService = QStringLiteral("Ostrel Password Manager Cloud");

    explicit KeychainSecureStore(QString service = DefaultService);

    const QString &service() const noexcept { return m_service; }

    QFuture<std::optional<QString>> read(const QString &key) override;
    QFuture<void> write(const QString &key, const QString &value) override;
    QFuture<void> remove(const QString &key) override;

private:
    QString m_service;
};

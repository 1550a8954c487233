#pragma once

#include "platform/secure_store.h"

// SecureStore over QtKeychain (Secret Service on Linux, Keychain on macOS, Credential Manager
// on Windows). Records live under one service name; each key is one record, named by service
// and key together on every platform (see recordKey()). The plain-text fallback of QtKeychain
// is always off: an unreachable keychain fails the operation.
// Operations must be started on a thread with an event loop (the UI thread); they complete
// on that thread.
class KeychainSecureStore final : public SecureStore
{
public:
    static inline const QString DefaultService = QStringLiteral("Ostrel Password Manager Cloud");

    // How QtKeychain's backend names a record.
    enum class Naming
    {
        // Secret Service, KWallet, the Apple keychains, Android's keystore, Haiku.
        ServiceAndKey,
        // Windows' Credential Manager: the key alone is the credential's target name, the
        // service is not used, so another program's record of the same key is the same record.
        KeyAlone,
    };
    // KeyAlone on Windows.
    static const Naming PlatformNaming;

    // The key QtKeychain is given for `key`: "<service>/<key>" where the backend names records
    // by the key alone, otherwise `key` as it is, which is where earlier versions put it.
    static QString recordKey(const QString &service, const QString &key,
                             Naming naming = PlatformNaming);

    explicit KeychainSecureStore(QString service = DefaultService);

    const QString &service() const noexcept { return m_service; }

    QFuture<std::optional<QString>> read(const QString &key) override;
    QFuture<void> write(const QString &key, const QString &value) override;
    QFuture<void> remove(const QString &key) override;

private:
    QString m_service;
};

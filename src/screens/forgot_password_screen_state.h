#pragma once

#include "services/auth_service.h"
#include "services/master_key_store.h"
#include "services/vault_cache.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The vault reset: signs the account out, then deletes the stored master password. In this
// order a failure never leaves an account signed in without its lock: the lock stays until the
// account is gone. The cloud data stays as it is.
class ForgotPasswordScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    // "3 changes waiting to sync will be lost." while the copies on this device hold changes
    // the service never confirmed; empty otherwise.
    Q_PROPERTY(QString lostChanges READ lostChanges NOTIFY lostChangesChanged)

public:
    static inline const QString ResetDone =
        QStringLiteral("Local Vault Reset. Please Login again.");

    explicit ForgotPasswordScreenState(QObject *parent = nullptr);
    ForgotPasswordScreenState(MasterKeyStore storage, AuthService auth, QObject *parent = nullptr);

    QString lostChanges() const { return m_lostChanges; }

    // Each call runs the whole reset again; a step that fails ends it and tells why.
    Q_INVOKABLE void resetVault();

signals:
    void lostChangesChanged();
    // Both steps completed while the screen is shown.
    void resetCompleted(const QString &message);
    // A step failed; the master password is still stored.
    void resetFailed(const QString &message);

private:
    MasterKeyStore m_storage;
    AuthService m_auth;
    VaultCache m_cache;
    QString m_lostChanges;
};

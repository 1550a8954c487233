#pragma once

#include "services/master_key_store.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The vault reset: deletes the stored master password, then signs the account out. The cloud
// data stays as it is.
class ForgotPasswordScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    static inline const QString ResetDone =
        QStringLiteral("Local Vault Reset. Please Login again.");

    explicit ForgotPasswordScreenState(QObject *parent = nullptr);
    ForgotPasswordScreenState(MasterKeyStore storage, QObject *parent = nullptr);

    // Each call runs the whole reset again; a step that fails ends it without a word.
    Q_INVOKABLE void resetVault();

signals:
    // Both steps completed while the screen is shown: the view confirms and returns to the
    // first screen of its stack.
    void resetCompleted(const QString &message);

private:
    MasterKeyStore m_storage;
};

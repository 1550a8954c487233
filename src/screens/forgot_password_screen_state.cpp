#include "screens/forgot_password_screen_state.h"

#include "core/future.h"

ForgotPasswordScreenState::ForgotPasswordScreenState(QObject *parent)
    : ForgotPasswordScreenState(MasterKeyStore(), AuthService(), parent)
{
}

ForgotPasswordScreenState::ForgotPasswordScreenState(MasterKeyStore storage, AuthService auth,
                                                     QObject *parent)
    : QObject(parent), m_storage(std::move(storage)), m_auth(std::move(auth))
{
}

void ForgotPasswordScreenState::resetVault()
{
    const auto failed = [this](const QString &step) {
        return [this, step](const Error &error) { emit resetFailed(step.arg(error.message())); };
    };
    Async::observe(
        m_auth.signOut(), this,
        [this, failed] {
            Async::observe(
                m_storage.deleteKey(), this, [this] { emit resetCompleted(ResetDone); },
                failed(QStringLiteral("Signed out, but the master password could not be "
                                      "removed: %1")));
        },
        failed(QStringLiteral("Could not sign out: %1")));
}

#include "screens/forgot_password_screen_state.h"

#include "core/future.h"
#include "services/auth_service.h"

ForgotPasswordScreenState::ForgotPasswordScreenState(QObject *parent)
    : ForgotPasswordScreenState(MasterKeyStore(), parent)
{
}

ForgotPasswordScreenState::ForgotPasswordScreenState(MasterKeyStore storage, QObject *parent)
    : QObject(parent), m_storage(std::move(storage))
{
}

void ForgotPasswordScreenState::resetVault()
{
    Async::observe(
        m_storage.deleteKey(), this,
        [this] {
            Async::observe(
                AuthService().signOut(), this, [this] { emit resetCompleted(ResetDone); },
                [](const Error &) {});
        },
        [](const Error &) {});
}

/*
 * Resets the vault on this device in three chained steps: sign out, delete the stored master
 * password, remove the cached copies. Each step starts only in the success callback of the one
 * before, so a failure leaves the later steps undone and is reported with its own text.
 */
#include "screens/forgot_password_screen_state.h"

#include "core/future.h"
#include "screens/sync_texts.h"

ForgotPasswordScreenState::ForgotPasswordScreenState(QObject *parent)
    : ForgotPasswordScreenState(MasterKeyStore(), AuthService(), parent)
{
}

ForgotPasswordScreenState::ForgotPasswordScreenState(MasterKeyStore storage, AuthService auth,
                                                     QObject *parent)
    : QObject(parent), m_storage(std::move(storage)), m_auth(std::move(auth))
{
    // Asked once, at construction. A failed count is ignored and leaves the note empty, which does
    // not hold up the reset.
    Async::observe(
        m_cache.countQueuedOnDevice(), this,
        [this](int count) {
            if (count == 0)
                return;
            m_lostChanges = changesWaitingToSync(count) + QStringLiteral(" will be lost.");
            emit lostChangesChanged();
        },
        [](const Error &) {});
}

void ForgotPasswordScreenState::resetVault()
{
    // Makes the error callback for one step, putting the error's message in place of %1. It is
    // captured by value because the nested callbacks run after resetVault() has returned.
    const auto failed = [this](const QString &step) {
        return [this, step](const Error &error) { emit resetFailed(step.arg(error.message())); };
    };
    Async::observe(
        m_auth.signOut(), this,
        [this, failed] {
            Async::observe(
                m_storage.deleteKey(), this,
                [this, failed] {
                    // Every account's copy on this device goes too, with its key.
                    Async::observe(
                        m_cache.forgetEverythingOnDevice(), this,
                        [this] { emit resetCompleted(ResetDone); },
                        failed(QStringLiteral("Reset, but the copy of the vault on this device "
                                              "could not be removed: %1")));
                },
                failed(QStringLiteral("Signed out, but the master password could not be "
                                      "removed: %1")));
        },
        failed(QStringLiteral("Could not sign out: %1")));
}

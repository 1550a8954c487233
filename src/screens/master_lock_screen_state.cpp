#include "screens/master_lock_screen_state.h"

#include "core/future.h"
#include "platform/verification.h"
#include "screens/biometric_service.h"

#include <QCryptographicHash>

MasterLockScreenState::MasterLockScreenState(QObject *parent)
    : MasterLockScreenState(MasterKeyStore(), parent)
{
}

MasterLockScreenState::MasterLockScreenState(MasterKeyStore storage, QObject *parent)
    : QObject(parent), m_storage(std::move(storage))
{
}

void MasterLockScreenState::setIsSetup(bool isSetup)
{
    if (m_isSetup == isSetup)
        return;
    m_isSetup = isSetup;
    emit isSetupChanged();
}

void MasterLockScreenState::setPasswordController(const QString &text)
{
    if (m_passwordController == text)
        return;
    m_passwordController = text;
    emit passwordControllerChanged();
}

void MasterLockScreenState::setConfirmController(const QString &text)
{
    if (m_confirmController == text)
        return;
    m_confirmController = text;
    emit confirmControllerChanged();
}

void MasterLockScreenState::toggleObscured()
{
    m_isObscured = !m_isObscured;
    emit isObscuredChanged();
}

void MasterLockScreenState::componentComplete()
{
    if (!m_isSetup)
        triggerBiometricUnlock();
}

bool MasterLockScreenState::sameSecret(const QString &typed, const QString &stored)
{
    // Digests have one length, so neither the lengths nor the first differing character of
    // the texts show in the time the comparison takes.
    const QByteArray a = QCryptographicHash::hash(typed.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256);
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0 && typed == stored;
}

void MasterLockScreenState::handleAction()
{
    const QString password = m_passwordController.trimmed();
    if (password.isEmpty()) {
        emit showMsg(EnterPassword);
        return;
    }
    if (m_isSetup) {
        if (password != m_confirmController.trimmed()) {
            emit showMsg(PasswordsDoNotMatch);
            return;
        }
        // A store that fails ends the action here: no message, no navigation.
        Async::observe(
            m_storage.write(password), this, [this] { emit navigateToHome(); },
            [](const Error &) {});
        return;
    }
    Async::observe(
        m_storage.read(), this,
        [this, password](const std::optional<QString> &stored) {
            if (stored && sameSecret(password, *stored))
                emit navigateToHome();
            else
                emit showMsg(AccessDenied);
        },
        [](const Error &) {});
}

void MasterLockScreenState::triggerBiometricUnlock()
{
    // A refusal, a cancel or a failure shows nothing; the person can type or try again.
    Async::observe(
        BiometricService(newPlatformVerifier()).authenticateWithFingerprint(), this,
        [this](bool passed) {
            if (passed)
                emit navigateToHome();
        },
        [](const Error &) {});
}

#include "screens/master_lock_screen_state.h"

#include "core/future.h"
#include "platform/verification.h"
#include "platform/biometric_service.h"

#include <QCryptographicHash>
#include <cmath>

MasterLockScreenState::MasterLockScreenState(QObject *parent)
    : MasterLockScreenState(MasterKeyStore(), UnlockThrottle::shared(), parent)
{
}

MasterLockScreenState::MasterLockScreenState(MasterKeyStore storage, UnlockThrottle &throttle,
                                             QObject *parent)
    : QObject(parent), m_storage(std::move(storage)), m_throttle(throttle)
{
    // Only drives the countdown shown; whether a try may go is asked of the throttle itself.
    m_countdown.setInterval(200);
    connect(&m_countdown, &QTimer::timeout, this, &MasterLockScreenState::updateWait);
    updateWait();
}

void MasterLockScreenState::setVerifyAtOnce(bool verify)
{
    if (m_verifyAtOnce == verify)
        return;
    m_verifyAtOnce = verify;
    emit verifyAtOnceChanged();
}

void MasterLockScreenState::updateWait()
{
    const auto remaining = m_throttle.remaining();
    const int seconds = static_cast<int>(std::ceil(remaining.count() / 1000.0));
    if (seconds > 0 && !m_countdown.isActive())
        m_countdown.start();
    else if (seconds == 0)
        m_countdown.stop();
    if (seconds == m_waitSeconds)
        return;
    m_waitSeconds = seconds;
    emit waitSecondsChanged();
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
    if (!m_isSetup && m_verifyAtOnce)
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
    if (!m_isSetup) {
        check(password);
        return;
    }
    if (password != m_confirmController.trimmed()) {
        emit showMsg(PasswordsDoNotMatch);
        return;
    }
    // A store that fails keeps the lock screen, with the store's own words.
    Async::observe(
        m_storage.write(password), this, [this] { emit unlocked(); },
        [this](const Error &error) { emit showMsg(error.message()); });
}

void MasterLockScreenState::check(const QString &password)
{
    updateWait();
    // One try at a time, counted from its start (see UnlockThrottle::Attempt).
    const auto attempt = m_throttle.begin();
    if (!attempt)
        return;
    updateWait();
    Async::observe(
        m_storage.read(), this,
        [this, password, attempt](const std::optional<QString> &stored) {
            if (stored && sameSecret(password, *stored)) {
                attempt->succeeded();
                emit unlocked();
                return;
            }
            updateWait();
            emit showMsg(AccessDenied);
        },
        [this, attempt](const Error &error) {
            // The store, not the person, failed: this try does not count.
            attempt->notCounted();
            updateWait();
            emit showMsg(error.message());
        });
}

void MasterLockScreenState::triggerBiometricUnlock()
{
    // A refusal, a cancel or a failure shows nothing; the person can type or try again.
    Async::observe(
        BiometricService(newPlatformVerifier()).authenticateWithFingerprint(), this,
        [this](bool passed) {
            if (passed) {
                m_throttle.recordSuccess();
                emit unlocked();
            }
        },
        [](const Error &) {});
}

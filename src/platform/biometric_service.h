#pragma once

#include "platform/verification.h"

#include <QFuture>
#include <QLoggingCategory>
#include <QString>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcBiometrics)

// Opens the vault without the master password: asks the platform's biometric or
// device-credential verification to check the person at the device. Keeps no state but its
// handle; the lock screen makes a new service, with a new handle, for every attempt.
class BiometricService
{
public:
    // Shown by the platform with its prompt.
    static inline const QString Reason =
        QStringLiteral("Please authenticate to unlock your Ostrel Vault");

    explicit BiometricService(std::shared_ptr<Verifier> verifier);

    // The options every verification is run with.
    static VerificationOptions options();

    // True when the person passed the verification, false otherwise (also when the device
    // cannot verify, and after a PlatformError, which is logged on the debug log). Any other
    // failure fails the future unchanged. Completes on the calling thread; the handle is kept
    // until then, even if the service goes away first.
    QFuture<bool> authenticateWithFingerprint();

private:
    std::shared_ptr<Verifier> m_verifier;
};

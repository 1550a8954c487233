#pragma once

#include "platform/verification.h"

// Verification by Windows Hello (UserConsentVerifier): fingerprint, face or the Hello PIN, as
// the person has set it up. Windows Hello does not say which of them is set up, so biometrics
// count as usable whenever Hello is. The prompt belongs to the active window of the calling
// thread. Built on Windows only.
class WindowsHelloVerifier final : public Verifier
{
public:
    QFuture<bool> canCheckBiometrics() override;
    QFuture<bool> isDeviceSupported() override;
    QFuture<bool> authenticate(const QString &reason, const VerificationOptions &options) override;
};

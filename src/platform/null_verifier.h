#pragma once

#include "platform/verification.h"

// The verification of builds without a platform facility: nothing can be verified, so every
// question is answered no and no prompt is ever shown.
class NullVerifier final : public Verifier
{
public:
    QFuture<bool> canCheckBiometrics() override;
    QFuture<bool> isDeviceSupported() override;
    QFuture<bool> authenticate(const QString &reason, const VerificationOptions &options) override;
};

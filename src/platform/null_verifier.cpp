/*
 * Answers both capability questions and each authentication with false, ignoring the reason and
 * the options, even biometricOnly.
 */
#include "platform/null_verifier.h"

#include "core/future.h"

QFuture<bool> NullVerifier::canCheckBiometrics()
{
    return Async::ready(false);
}

QFuture<bool> NullVerifier::isDeviceSupported()
{
    return Async::ready(false);
}

QFuture<bool> NullVerifier::authenticate(const QString &, const VerificationOptions &)
{
    return Async::ready(false);
}

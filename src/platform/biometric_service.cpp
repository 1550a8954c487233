#include "platform/biometric_service.h"

#include "core/future.h"

#include <QPromise>
#include <exception>
#include <functional>

Q_LOGGING_CATEGORY(lcBiometrics, "ostrel.biometrics")

namespace {

using Promise = std::shared_ptr<QPromise<bool>>;

void settle(const Promise &promise, bool value)
{
    promise->addResult(value);
    promise->finish();
}

// Once `step` completes, calls `next` with whether it answered exactly true. A PlatformError
// is logged and settles `promise` with false; any other failure settles it as it is.
void then(QFuture<bool> step, const Promise &promise, std::function<void(bool)> next)
{
    Async::whenFinished(step, nullptr, [promise, next = std::move(next)](QFuture<bool> done) {
        bool yes = false;
        try {
            done.waitForFinished(); // rethrows the failure, if any
            if (done.isCanceled() && done.resultCount() == 0) {
                promise->future().cancel();
                promise->finish();
                return;
            }
            // An answer that never came is not a yes.
            yes = done.resultCount() > 0 && done.result();
        } catch (const PlatformError &e) {
            qCDebug(lcBiometrics).noquote()
                << QStringLiteral("Error using biometrics: ") + e.message();
            settle(promise, false);
            return;
        } catch (...) {
            promise->setException(std::current_exception());
            promise->finish();
            return;
        }
        next(yes);
    });
}

} // namespace

BiometricService::BiometricService(std::shared_ptr<Verifier> verifier)
    : m_verifier(std::move(verifier))
{
    Q_ASSERT(m_verifier);
}

VerificationOptions BiometricService::options()
{
    VerificationOptions options;
    options.useErrorDialogs = false;
    options.stickyAuth = false;
    options.sensitiveTransaction = true;
    options.biometricOnly = false; // the device's own credential is as good
    return options;
}

QFuture<bool> BiometricService::authenticateWithFingerprint()
{
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // Each step holds the handle, so the attempt runs to its end on its own.
    const std::shared_ptr<Verifier> verifier = m_verifier;
    const auto verify = [verifier, promise] {
        then(verifier->authenticate(Reason, options()), promise,
             [promise](bool passed) { settle(promise, passed); });
    };
    then(verifier->canCheckBiometrics(), promise, [verifier, promise, verify](bool canCheck) {
        if (canCheck) {
            verify();
            return;
        }
        then(verifier->isDeviceSupported(), promise, [promise, verify](bool supported) {
            if (supported)
                verify();
            else
                settle(promise, false);
        });
    });
    return promise->future();
}

#pragma once

#include "core/error.h"

#include <QFuture>
#include <QString>
#include <functional>
#include <memory>

// A failure reported by the platform's verification itself, with the platform's code and
// message. Callers tell it apart from every other Error: it means "the platform said no, in
// its own way", not "something in this program broke".
class PlatformError : public Error
{
public:
    PlatformError(QString code, QString description)
        : Error(QStringLiteral("PlatformError(%1, %2)").arg(code, description)),
          m_code(std::move(code)), m_description(std::move(description))
    {
    }

    const QString &code() const noexcept { return m_code; }
    const QString &description() const noexcept { return m_description; }

    void raise() const override { throw *this; }
    PlatformError *clone() const override { return new PlatformError(*this); }

private:
    QString m_code;
    QString m_description;
};

// How a verification is to be run. Platforms that cannot honour an option as asked say so
// with a PlatformError rather than quietly weakening the check.
struct VerificationOptions
{
    bool useErrorDialogs = false;     // the platform's own dialogs for its errors
    bool stickyAuth = false;          // keep verifying when the app goes to the background
    bool sensitiveTransaction = true; // ask for an explicit confirmation where it matters
    bool biometricOnly = false;       // refuse device credentials (PIN, password)
};

// A handle of the platform's biometric and device-credential verification. Every operation
// completes on the thread that started it (one with an event loop); a platform refusal or
// fault fails it with a PlatformError, anything else with an Error.
class Verifier
{
public:
    virtual ~Verifier() = default;

    // Biometric verification can be used here: a reader with an enrolled finger or face.
    virtual QFuture<bool> canCheckBiometrics() = 0;
    // The device can verify its user at all, by biometrics or by the device's own credential.
    virtual QFuture<bool> isDeviceSupported() = 0;
    // Asks the person at the device to verify; true when they passed. `reason` is shown with
    // the platform's prompt where the platform lets a program say why.
    virtual QFuture<bool> authenticate(const QString &reason,
                                       const VerificationOptions &options) = 0;
};

using VerifierFactory = std::function<std::shared_ptr<Verifier>()>;

// A new handle of the verification this build uses on this platform (chosen in CMake).
std::shared_ptr<Verifier> newPlatformVerifier();

// Replaces what newPlatformVerifier() makes (tests use a scripted one); an empty factory
// brings back the platform's own.
void setPlatformVerifierFactory(VerifierFactory factory);

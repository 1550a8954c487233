#pragma once

#include "platform/verification.h"

#include <QDBusConnection>
#include <chrono>

// How long PolkitVerifier waits for an answer on the bus.
struct PolkitTimeouts
{
    // Questions that services answer on their own (fprintd may first have to be started).
    std::chrono::milliseconds query{10'000};
    // A person answering the polkit agent's prompt. On expiry the check is withdrawn, so no
    // prompt is left behind that nothing waits for.
    std::chrono::milliseconds prompt{5 * 60'000};
};

// Verification over the system bus on Linux. The person is verified by polkit for our action
// (installed as ActionId's .policy file): the session's polkit agent asks for the account's
// own credential, which PAM lets them give by fingerprint where fprintd is set up. Biometrics
// count as usable when fprintd has an enrolled finger of the current user on its default
// reader. A service that is not on the bus means "no", not a failure; its D-Bus errors fail
// with a PlatformError named after the D-Bus error.
class PolkitVerifier final : public Verifier
{
public:
    static inline const QString ActionId = QStringLiteral("app.ostrel.vault.unlock");

    explicit PolkitVerifier(QDBusConnection bus = QDBusConnection::systemBus(),
                            PolkitTimeouts timeouts = {});

    QFuture<bool> canCheckBiometrics() override;
    QFuture<bool> isDeviceSupported() override;
    // polkit shows the message of the installed action (the same reason text): it refuses
    // a custom message from callers that are not root.
    QFuture<bool> authenticate(const QString &reason, const VerificationOptions &options) override;

private:
    QDBusConnection m_bus;
    PolkitTimeouts m_timeouts;
};

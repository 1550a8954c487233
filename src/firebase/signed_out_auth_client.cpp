// Stand-in until the REST client lands: there is never an account.
#include "core/future.h"
#include "firebase/app_options.h"
#include "firebase/auth_client.h"

#include <memory>

namespace {
// Answers without any waiting or network: the state counts as known from the start and is
// std::nullopt, and signing in or registering ignores the credentials and reports failure through
// the returned future, so callers need no special case.
class SignedOutAuthClient final : public AuthClient
{
public:
    AuthState currentUser() const override { return std::nullopt; }
    bool isStateKnown() const override { return true; }
    QFuture<void> signInWithEmailAndPassword(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("[auth/operation-not-allowed] Signing in is not available in this build."));
    }
    QFuture<void> createUserWithEmailAndPassword(const QString &, const QString &) override
    {
        return Async::failed<void>(QStringLiteral("[auth/operation-not-allowed] Registering is not available in this build."));
    }
    QFuture<void> signOut() override { return Async::ready(); }
};
} // namespace

// The options are not used here, so the client behaves the same for whatever project they
// describe.
std::unique_ptr<AuthClient> createAuthClient(const FirebaseOptions &)
{
    return std::make_unique<SignedOutAuthClient>();
}

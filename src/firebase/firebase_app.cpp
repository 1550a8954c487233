/*
 * Holds the single application instance and the future of its initialisation, which are set
 * together and cleared together. The authentication client is made at once by the factory, while
 * Firestore is made on first use and borrows that client.
 */
#include "firebase/firebase_app.h"

#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firestore/firestore.h"

namespace {
std::unique_ptr<FirebaseApp> g_default;
QFuture<void> g_initialized;
} // namespace

std::unique_ptr<AuthClient> createAuthClient(const FirebaseOptions &options);

FirebaseApp::FirebaseApp(const FirebaseOptions &options, std::unique_ptr<AuthClient> auth)
    : m_options(options), m_auth(std::move(auth))
{
}

FirebaseApp::~FirebaseApp() = default;

Firestore *FirebaseApp::firestore()
{
    if (!m_firestore)
        m_firestore = std::make_unique<Firestore>(m_options, m_auth.get());
    return m_firestore.get();
}

QFuture<void> FirebaseApp::initializeApp(const FirebaseOptions &options)
{
    return initializeApp(options, createAuthClient);
}

QFuture<void> FirebaseApp::initializeApp(const FirebaseOptions &options, AuthFactory authFactory)
{
    // A repeated call ignores its options and factory: the existing instance stays until reset.
    if (g_default)
        return g_initialized;
    g_default.reset(new FirebaseApp(options, authFactory(options)));
    g_initialized = Async::ready();
    return g_initialized;
}

FirebaseApp *FirebaseApp::instance() { return g_default.get(); }

void FirebaseApp::reset()
{
    g_default.reset();
    g_initialized = {};
}

#pragma once

#include "firebase/app_options.h"

#include <QFuture>

#include <functional>
#include <memory>

class AuthClient;
class Firestore;

// The default application instance: the one connection to the Firebase project, made once
// per run with the build's options. Every user of Authentication reaches the same client.
class FirebaseApp
{
public:
    using AuthFactory = std::function<std::unique_ptr<AuthClient>(const FirebaseOptions &)>;

    // Initialises the default instance; completes when it is ready to use. A second call
    // returns the first initialisation's future.
    static QFuture<void> initializeApp(const FirebaseOptions &options);
    // The same, with the Authentication client made by `authFactory` (tests use a double).
    static QFuture<void> initializeApp(const FirebaseOptions &options, AuthFactory authFactory);

    // The default instance; null before initializeApp.
    static FirebaseApp *instance();
    // Ends the default instance (tests only).
    static void reset();

    const FirebaseOptions &options() const { return m_options; }
    AuthClient *auth() const { return m_auth.get(); }
    // Cloud Firestore of the project, made on first use from the options and auth().
    Firestore *firestore();

    ~FirebaseApp();

private:
    FirebaseApp(const FirebaseOptions &options, std::unique_ptr<AuthClient> auth);

    FirebaseOptions m_options;
    std::unique_ptr<AuthClient> m_auth;
    std::unique_ptr<Firestore> m_firestore; // declared after m_auth: it goes first
};

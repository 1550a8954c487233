#pragma once

#include "firebase/app_options.h"
#include "firebase/auth_client.h"
#include "firebase/auth_session.h"
#include "firebase/auth_transport.h"
#include "platform/secure_store.h"

#include <QDateTime>
#include <QPromise>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// Firebase Authentication over its REST API. The signed-in account outlives the run as one
// record in the secure store (AuthSession::recordKey), which the client restores when it is
// made; until then isStateKnown() is false.
class RestAuthClient final : public AuthClient
{
    Q_OBJECT
public:
    // The time seam: token ages are measured with it.
    using Clock = std::function<QDateTime()>;

    explicit RestAuthClient(const FirebaseOptions &options,
                            std::shared_ptr<SecureStore> store = platformSecureStore(),
                            Clock clock = {}, QObject *parent = nullptr);
    ~RestAuthClient() override;

    AuthState currentUser() const override;
    bool isStateKnown() const override { return m_stateKnown; }

    QFuture<void> signInWithEmailAndPassword(const QString &email,
                                             const QString &password) override;
    QFuture<void> createUserWithEmailAndPassword(const QString &email,
                                                 const QString &password) override;
    // Completes once the session record is gone; fails if the store could not remove it
    // (the account is signed out in this run either way).
    QFuture<void> signOut() override;

    QFuture<QString> getIdToken(bool forceRefresh) override;

    // How long a request may go without an answer (AuthTransport::DefaultTimeout).
    void setRequestTimeout(std::chrono::milliseconds timeout);

private:
    QDateTime now() const;
    void restore();
    void markStateKnown();
    QFuture<void> signInWith(const QString &method, const QString &email, const QString &password);
    void startSession(const AuthSession &session);
    QFuture<void> endSession();
    QFuture<QString> refreshIdToken();
    void finishRefresh(quint64 generation, const QFuture<AuthReply> &answer,
                       const std::shared_ptr<QPromise<QString>> &promise);
    // Runs store operations one after another, so that a later write never loses to an
    // earlier one.
    QFuture<void> queueStoreOperation(std::function<QFuture<void>()> operation);
    QFuture<void> writeRecord();
    QFuture<void> removeRecord();

    FirebaseOptions m_options;
    std::shared_ptr<SecureStore> m_store;
    Clock m_clock;
    AuthTransport *m_transport;

    std::optional<AuthSession> m_session;
    bool m_stateKnown = false;
    // Grows with every sign-in and sign-out: answers for an earlier account are dropped.
    quint64 m_generation = 0;
    std::optional<QFuture<QString>> m_refresh; // the refresh in flight, shared by all callers
    QFuture<void> m_storeTail;
};

// The client FirebaseApp uses: RestAuthClient over the platform's secure store.
std::unique_ptr<AuthClient> createAuthClient(const FirebaseOptions &options);

/*
 * Holds the signed-in session in memory, keeps a record of it in the secure store and renews its
 * ID token over REST. Construction starts reading the record; a restored session, a sign-in or a
 * sign-out then makes the state known. Each sign-in and sign-out raises m_generation, by which an
 * answer that was asked for earlier is recognised as outdated. Callers who need a refresh share
 * the future in m_refresh, and writes and removals run one after another behind m_storeTail.
 */
#include "firebase/auth_rest_client.h"

#include "core/future.h"

#include <QJsonObject>
#include <exception>

using Async::fail;
using Async::failureOf;
using Async::forward;
using Async::startedPromise;
using Async::whenFinished;

// m_storeTail starts as a finished future, so the first store operation has nothing to wait for.
RestAuthClient::RestAuthClient(const FirebaseOptions &options, std::shared_ptr<SecureStore> store,
                               Clock clock, QObject *parent)
    : AuthClient(parent), m_options(options), m_store(std::move(store)), m_clock(std::move(clock)),
      m_transport(new AuthTransport(options, this)), m_storeTail(Async::ready())
{
    Q_ASSERT(m_store);
    restore();
}

RestAuthClient::~RestAuthClient() = default;

AuthState RestAuthClient::currentUser() const
{
    if (!m_session)
        return std::nullopt;
    return m_session->user;
}

void RestAuthClient::setRequestTimeout(std::chrono::milliseconds timeout)
{
    m_transport->setTimeout(timeout);
}

QDateTime RestAuthClient::now() const
{
    return m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
}

void RestAuthClient::restore()
{
    const quint64 generation = m_generation;
    const auto read = m_store->read(AuthSession::recordKey(m_options.projectId));
    whenFinished(read, this, [this, generation](const QFuture<std::optional<QString>> &done) {
        // A sign-in or sign-out that finished first has decided the state.
        if (generation != m_generation)
            return;
        if (const auto failure = failureOf(done)) {
            qWarning("Auth: the saved session could not be read, so no account is signed in: %s",
                     qUtf8Printable(*failure));
        } else if (const std::optional<QString> record = done.result()) {
            m_session = AuthSession::fromRecord(*record);
            if (!m_session) {
                qWarning("Auth: the saved session is not readable; it is removed.");
                removeRecord();
            }
        }
        // Reached after a failed read as well: token requests made before this point wait for
        // stateKnown and would otherwise stay unanswered.
        markStateKnown();
    });
}

void RestAuthClient::markStateKnown()
{
    // Restoring, signing in and signing out all come through here, and only the first may emit the
    // signal.
    if (m_stateKnown)
        return;
    m_stateKnown = true;
    emit stateKnown();
}

QFuture<void> RestAuthClient::signInWithEmailAndPassword(const QString &email,
                                                         const QString &password)
{
    return signInWith(QStringLiteral("signInWithPassword"), email, password);
}

QFuture<void> RestAuthClient::createUserWithEmailAndPassword(const QString &email,
                                                             const QString &password)
{
    return signInWith(QStringLiteral("signUp"), email, password);
}

QFuture<void> RestAuthClient::signInWith(const QString &method, const QString &email,
                                         const QString &password)
{
    auto promise = startedPromise<void>();
    const QJsonObject body{{QStringLiteral("email"), email},
                           {QStringLiteral("password"), password},
                           {QStringLiteral("returnSecureToken"), true}};
    const auto answer = m_transport->callAccounts(method, body, {password});
    whenFinished(answer, this, [this, promise](const QFuture<AuthReply> &done) {
        if (done.resultCount() == 0)
            return; // the transport is going away with this client
        const AuthReply reply = done.result();
        if (reply.failure)
            return fail(*promise, reply.failure->text());
        const auto session = AuthSession::fromSignInReply(reply.body, now());
        if (!session)
            return fail(*promise, AuthFailure::unreadableAnswer().text());
        // The account is current, and subscribers are told, before the record is written and the
        // returned future finishes.
        startSession(*session);
        // Done once the session is kept, so that a client made afterwards finds it; a store
        // failure only costs the session across runs.
        whenFinished(writeRecord(), this, [promise](const QFuture<void> &) { promise->finish(); });
    });
    return promise->future();
}

// The members are set before the signals, so that handlers already see the new account. Dropping
// m_refresh keeps this account's callers from being handed the previous account's token.
void RestAuthClient::startSession(const AuthSession &session)
{
    m_session = session;
    ++m_generation;
    m_refresh.reset();
    markStateKnown();
    emit authStateChanged();
}

QFuture<void> RestAuthClient::signOut()
{
    return endSession();
}

// Serves both signOut() and a refresh refused for good. The account is gone from memory at once,
// whatever the store does; the future fails only when the record could not be removed.
QFuture<void> RestAuthClient::endSession()
{
    m_session.reset();
    ++m_generation;
    m_refresh.reset();
    markStateKnown();
    emit authStateChanged();

    auto promise = startedPromise<void>();
    whenFinished(removeRecord(), this, [promise](const QFuture<void> &removed) {
        if (const auto failure = failureOf(removed)) {
            return fail(*promise,
                        QStringLiteral("[auth/internal-error] Signed out, but the saved session "
                                       "could not be removed: %1")
                            .arg(*failure));
        }
        promise->finish();
    });
    return promise->future();
}

// The order of the checks matters: the state must be known before a missing session means
// anything, and a running refresh is joined before freshness is looked at.
QFuture<QString> RestAuthClient::getIdToken(bool forceRefresh)
{
    if (!m_stateKnown) {
        auto promise = startedPromise<QString>();
        // Calls itself again once the state is known, so that all the checks run against the
        // restored session.
        connect(
            this, &AuthClient::stateKnown, this,
            [this, promise, forceRefresh] { forward(getIdToken(forceRefresh), this, promise); },
            Qt::SingleShotConnection);
        return promise->future();
    }
    if (!m_session)
        return Async::failed<QString>(AuthFailure::noCurrentUser().text());
    // A forced call joins too, since the running refresh brings a new token anyway.
    if (m_refresh)
        return *m_refresh;
    if (!forceRefresh && m_session->hasFreshIdToken(now()))
        return Async::ready(m_session->idToken);
    return refreshIdToken();
}

// Needs a session. The future is stored before the request goes out, so that calls made while it
// runs find it.
QFuture<QString> RestAuthClient::refreshIdToken()
{
    auto promise = startedPromise<QString>();
    m_refresh = promise->future();
    const quint64 generation = m_generation;
    whenFinished(m_transport->refreshIdToken(m_session->refreshToken), this,
                 [this, generation, promise](const QFuture<AuthReply> &done) {
                     finishRefresh(generation, done, promise);
                 });
    return *m_refresh;
}

void RestAuthClient::finishRefresh(quint64 generation, const QFuture<AuthReply> &answer,
                                   const std::shared_ptr<QPromise<QString>> &promise)
{
    if (answer.resultCount() == 0)
        return;
    // A refresh begun at generation 3 is outdated once a sign-out has made it 4. m_refresh is left
    // alone here: it was cleared at that change and may already hold the next account's refresh.
    if (generation != m_generation) {
        // The account changed meanwhile: answer for the one signed in now, if any.
        forward(getIdToken(false), this, promise);
        return;
    }
    // Cleared before the promise is settled, so that a caller who asks again on seeing the result
    // does not get this same future back.
    m_refresh.reset();
    const AuthReply reply = answer.result();
    if (reply.failure) {
        // A passing failure keeps the session, and a later call can try again.
        if (!reply.failure->endsSession())
            return fail(*promise, reply.failure->text());
        const QString text = reply.failure->text();
        // The callers get the refusal itself as their error, even if removing the record fails
        // too.
        whenFinished(endSession(), this,
                     [promise, text](const QFuture<void> &) { fail(*promise, text); });
        return;
    }
    const QString previousRefreshToken = m_session->refreshToken;
    if (!m_session->takeRefreshReply(reply.body, now()))
        return fail(*promise, AuthFailure::unreadableAnswer().text());
    // The record is rewritten only when the service replaced the refresh token. The callers do not
    // wait for that write.
    if (m_session->refreshToken != previousRefreshToken)
        writeRecord();
    promise->addResult(m_session->idToken);
    promise->finish();
}

// Each operation starts when the one before it has finished, whether that succeeded or failed. A
// sign-in followed quickly by a sign-out therefore writes and then removes, and no late write
// brings the record back.
QFuture<void> RestAuthClient::queueStoreOperation(std::function<QFuture<void>()> operation)
{
    auto promise = startedPromise<void>();
    whenFinished(m_storeTail, this, [this, operation, promise](const QFuture<void> &) {
        forward(operation(), this, promise);
    });
    m_storeTail = promise->future();
    return m_storeTail;
}

// Needs a session. The record's text is taken now, not when its turn comes, because by then the
// session may have ended or changed.
QFuture<void> RestAuthClient::writeRecord()
{
    const QString key = AuthSession::recordKey(m_options.projectId);
    const QString record = m_session->toRecord();
    auto written =
        queueStoreOperation([store = m_store, key, record] { return store->write(key, record); });
    whenFinished(written, this, [](const QFuture<void> &done) {
        if (const auto failure = failureOf(done)) {
            qWarning("Auth: the session could not be saved and ends with this run: %s",
                     qUtf8Printable(*failure));
        }
    });
    return written;
}

QFuture<void> RestAuthClient::removeRecord()
{
    const QString key = AuthSession::recordKey(m_options.projectId);
    return queueStoreOperation([store = m_store, key] { return store->remove(key); });
}

std::unique_ptr<AuthClient> createAuthClient(const FirebaseOptions &options)
{
    return std::make_unique<RestAuthClient>(options, platformSecureStore());
}

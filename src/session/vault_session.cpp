/*
 * Keeps one vault live: redraw() opens the queries, whose results fill m_entries and m_trash. Each
 * result of the password query starts a background health run, and with the breach check on, that
 * run leads to breach lookups whose answers are written into the same report. Edits go the other
 * way: they are handed to the repository as futures that are watched only for failure, and the
 * lists change when the queries report back. A sign-out, whether started here or seen through the
 * auth client, finishes in endSession().
 */
#include "session/vault_session.h"

#include "core/clock.h"
#include "core/error.h"
#include "core/future.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "services/auth_service.h"
#include "services/breach_check.h"
#include "services/database_service.h"
#include "services/vault_cache.h"

namespace {
QDateTime wallTimeNow()
{
    // The clock's count is read as milliseconds since the epoch and kept in UTC, so removal times
    // and history times compare alike whatever time zone the device is set to.
    return QDateTime::fromMSecsSinceEpoch(Clock::instance().wallTime().count(), Qt::UTC);
}

// Null when there is no default application. The session then runs as if nobody were signed in:
// the copy on this device is not opened and no auth state is watched.
AuthClient *defaultAuth()
{
    const FirebaseApp *app = FirebaseApp::instance();
    return app ? app->auth() : nullptr;
}
} // namespace

VaultSession::VaultSession(QObject *parent)
    : VaultSession(std::make_shared<DatabaseService>(), defaultAuth(),
                   std::make_unique<VaultCache>(), parent)
{
}

VaultSession::VaultSession(std::shared_ptr<const VaultRepository> repository, AuthClient *auth,
                           std::unique_ptr<VaultCache> cache, QObject *parent)
    : QObject(parent), m_repository(std::move(repository)), m_auth(auth), m_cache(std::move(cache))
{
    const AuthState user = m_auth ? m_auth->currentUser() : AuthState();
    // The copy is opened by the account's uid, so without a signed-in account there is nothing to
    // open. The call does not wait: a failure arrives later, sets m_copyFailed and is told through
    // localCopyFailed, while the session carries on.
    if (user && m_cache) {
        Async::observe(
            m_cache->open(user->uid), this, [] {},
            [this](const Error &error) {
                qWarning("The vault's copy on this device could not be opened; changes wait in "
                         "memory only: %s",
                         qUtf8Printable(error.message()));
                m_copyFailed = true;
                emit localCopyFailed(
                    QStringLiteral(
                        "The copy on this device could not be opened (%1): changes wait in "
                        "memory until the cloud has them")
                        .arg(error.message()));
                emit syncChanged();
            });
    }
    m_repository->watchSync(this, [this] { emit syncChanged(); });
    m_repository->watchConflicts(this, [this](const QString &siteName) { tellKeptBoth(siteName); });
    // An account signed out elsewhere (its refresh refused, the account disabled) takes the
    // vault away at once. Only a change counts: a state first seen without an account is not
    // this session's to act on.
    if (m_auth) {
        // A first state with no account does nothing; an account followed by none ends the
        // session. During logout() the same change is left to that method's own callbacks, which
        // clear m_loggingOut first.
        m_auth->subscribeAuthState(this, [this](const AuthState &state) {
            if (state)
                m_hadAccount = true;
            else if (m_hadAccount && !m_loggingOut)
                endSession();
        });
    }
}

VaultSession::~VaultSession() = default;

QString VaultSession::accountEmail() const
{
    const AuthState user = m_auth ? m_auth->currentUser() : AuthState();
    return user && user->email ? *user->email : QString();
}

bool VaultSession::offline() const
{
    return connectionStatus().state == Firestore::ConnectionStatus::State::Unreachable;
}

int VaultSession::pendingChangeCount() const
{
    return m_repository->pendingChangeCount();
}

Firestore::ConnectionStatus VaultSession::connectionStatus() const
{
    return m_repository->connectionStatus();
}

// Can be called again at any time, also to retry after Failed. The password query decides whether
// there is an account at all, so it is made first and the others only once it has succeeded. The
// old streams are replaced one by one, and the lists keep their last content until the new queries
// answer.
void VaultSession::redraw()
{
    emit accountChanged();
    setState(State::Loading);
    std::unique_ptr<PasswordsStream> next;
    try {
        next = m_repository->getPasswordsStream();
    } catch (const Error &) {
        // No current account: nothing to list.
        m_stream.reset();
        m_codesStream.reset();
        m_sequencesStream.reset();
        m_plainHttpStream.reset();
        m_historyStream.reset();
        m_trashStream.reset();
        showResult({});
        return;
    }
    connect(next.get(), &PasswordsStream::entries, this, &VaultSession::showResult);
    connect(next.get(), &PasswordsStream::error, this, &VaultSession::showFailure);
    // The new query joins the running one's server target before the old one leaves it, so
    // a redraw is answered from what the client holds, without a new read from the server.
    next->listen();
    m_stream = std::move(next);

    // These three differ only in the signal they listen to and the setter they feed. Each comes
    // back already listening, so the stream it replaces is destroyed only after the new one has
    // started.
    m_codesStream = listenBeside(m_repository->getOneTimeCodesStream(), &EntryTextsStream::texts,
                                 &PasswordListModel::setOneTimeCodes);
    m_sequencesStream =
        listenBeside(m_repository->getAutoTypeSequencesStream(), &EntryTextsStream::texts,
                     &PasswordListModel::setAutoTypeSequences);
    m_plainHttpStream =
        listenBeside(m_repository->getPlainHttpFillsStream(), &EntryFlagsStream::flagged,
                     &PasswordListModel::setPlainHttpFills);

    m_historyStream = m_repository->getPasswordHistoryStream();
    connect(m_historyStream.get(), &PasswordHistoryStream::histories, &m_entries,
            &PasswordListModel::setPasswordHistories);
    // Unlike the three streams above, a failure here is also told to the person through
    // tellReadFailed(), not just logged.
    connect(m_historyStream.get(), &PasswordHistoryStream::error, this,
            [this](const QString &message) {
                qWarning("The password histories could not be read: %s", qUtf8Printable(message));
                m_entries.setPasswordHistories({});
                tellReadFailed(QStringLiteral("Could not read the password histories: ") + message);
            });
    m_historyStream->listen();

    m_trashStream = m_repository->getTrashStream();
    connect(m_trashStream.get(), &TrashStream::trashed, this, &VaultSession::showTrash);
    connect(m_trashStream.get(), &TrashStream::error, this, [this](const QString &message) {
        qWarning("The trash could not be read: %s", qUtf8Printable(message));
        m_trash.setEntries({});
        tellReadFailed(QStringLiteral("Could not read the trash: ") + message);
    });
    m_trashStream->listen();
}

void VaultSession::showTrash(const QList<TrashedEntry> &trashed)
{
    m_trash.setEntries(trashed);
    // Every result updates the list, but only the first one of a session, even an empty one, leads
    // to the clean-up. The flag is set before deleting, because the deletion itself brings a
    // further result from this query.
    if (m_purged)
        return;
    m_purged = true;
    const QDateTime now = wallTimeNow();
    // With 30 days kept, an entry removed 31 days ago is deleted, and one removed exactly 30 days
    // ago stays, since the comparison below is strict.
    const QDateTime oldest = now.addDays(-TrashKeptFor.count());
    QStringList old;
    for (const TrashedEntry &entry : trashed) {
        if (entry.removedAt < oldest)
            old << entry.entry.id();
    }
    if (!old.isEmpty()) {
        reportFailure(m_repository->deleteForever(old),
                      QStringLiteral("Could not empty entries older than %1 days from the trash")
                          .arg(TrashKeptFor.count()));
    }
}

template <typename Stream, typename Value>
std::unique_ptr<Stream> VaultSession::listenBeside(std::unique_ptr<Stream> stream,
                                                   void (Stream::*result)(const Value &),
                                                   void (PasswordListModel::*apply)(const Value &))
{
    connect(stream.get(), result, this,
            [this, apply](const Value &values) { (m_entries.*apply)(values); });
    // The error handler needs the stream after `stream` has been moved out to the caller. The
    // plain pointer stays valid there because the handler is connected to that very stream and
    // goes when it does.
    Stream *raw = stream.get();
    // The log names only the last part of the collection's path: "a/b/codes" is logged as "codes".
    // Applying an empty value clears what an earlier result had put into the list.
    connect(raw, &Stream::error, this, [this, raw, apply](const QString &message) {
        // The entries still show; only what is kept beside them is missing.
        qWarning("%s could not be read: %s", qPrintable(raw->collectionPath().section('/', -1)),
                 qUtf8Printable(message));
        (m_entries.*apply)({});
    });
    stream->listen();
    return stream;
}

void VaultSession::showResult(const QList<PasswordEntry> &entries,
                              const QList<UnreadableEntry> &unreadable)
{
    if (unreadable != m_unreadable) {
        m_unreadable = unreadable;
        emit unreadableChanged();
    }
    // The order matters: assessHealth() reads the entries from the model, so they are set first,
    // and Ready comes last so that whoever reacts to stateChanged already finds the new list.
    m_entries.setEntries(entries);
    assessHealth();
    setState(State::Ready);
}

void VaultSession::showFailure(const QString &message)
{
    m_stream.reset(); // the client has ended the query
    // Emptying the list passes through Ready, and setState() clears m_failure on the way. The
    // message is therefore stored afterwards, and before Failed is announced, because failure
    // shares the stateChanged signal.
    showResult({});
    m_failure = message;
    setState(State::Failed);
}

void VaultSession::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    if (state != State::Failed)
        m_failure.clear();
    emit stateChanged();
}

namespace {
QString couldNot(const QString &verb, const QString &siteName)
{
    // Both values go in with one call to arg(), so a site name that itself contains "%1" is shown
    // as it is and not filled in again.
    return QStringLiteral("Could not %1 \"%2\"").arg(verb, siteName);
}
} // namespace

void VaultSession::tellReadFailed(const QString &message)
{
    // A query refused because the account went (a sign-out, here or elsewhere) is no news.
    if (m_loggingOut || !m_auth || !m_auth->currentUser())
        return;
    emit readFailed(message);
}

void VaultSession::tellKeptBoth(const QString &siteName)
{
    emit keptBoth(
        QStringLiteral("%1 was also changed on another device; its version is in the history")
            .arg(siteName));
}

void VaultSession::save(const PasswordEntry &entry, const ChangesBeside &beside,
                        const std::optional<PasswordEntry> &startedFrom)
{
    std::optional<PasswordHistory> history;
    // The version the list shows now, which need not be the one the edit began with. A new entry
    // has none, and then no history is written.
    const std::optional<PasswordEntry> before = m_entries.find(entry.id());
    // Saved elsewhere while this edit was open: that version is kept beside this one.
    const bool changedMeanwhile = before && startedFrom && *before != *startedFrom;
    // Compares what is about to be saved with the version that came in meanwhile, so that
    // version's differing fields can be kept even when both have the same password.
    const QVariantMap otherFields =
        changedMeanwhile ? PasswordChange::fieldsDiffering(entry.toMap(), before->toMap())
                         : QVariantMap();
    // Replacing "old" by "new" puts "old" at the front of the history. Changing only the nickname
    // leaves `history` unset, unless another version came in meanwhile with differing fields. An
    // empty former password alone is not worth a history item.
    if (before && ((!before->password().isEmpty() && before->password() != entry.password()) ||
                   !otherFields.isEmpty())) {
        history = m_entries.passwordHistory(entry.id());
        history->prepend({before->password(), wallTimeNow(), otherFields});
    }
    // Without a history item nothing was set aside, for instance when both devices saved the same
    // values, so there is nothing to tell.
    if (changedMeanwhile && history)
        tellKeptBoth(entry.siteName());
    reportFailure(m_repository->saveEntry(entry, beside, history),
                  couldNot(QStringLiteral("save"), entry.siteName()));
}

void VaultSession::deleteEntry(const QString &id)
{
    const std::optional<PasswordEntry> entry = m_entries.find(id);
    if (!entry)
        return; // gone already (removed twice, or by another device)
    // Kept before the move starts, so that undoRemove() works even if it is called straight from a
    // handler of `removed`, before the trash query has shown the entry.
    m_removed.insert(id, *entry);
    const QDateTime now = wallTimeNow();
    reportFailure(m_repository->moveToTrash(*entry, now),
                  couldNot(QStringLiteral("remove"), entry->siteName()));
    emit removed(id, entry->siteName());
}

void VaultSession::undoRemove(const QString &id)
{
    // The trash's version where it shows one: a removal of an entry changed elsewhere meanwhile
    // put that newer version there, which is the one to bring back.
    const auto removed = m_removed.constFind(id);
    // Two cases go to restore(): this session holds no copy, or the trash already shows the entry.
    // With neither a copy nor a trash row, restore() finds nothing and returns quietly.
    if (removed == m_removed.cend() || m_trash.find(id))
        return restore(id);
    // The iterator still points into m_removed here, and both the entry and its name are read
    // through it, so it is erased only after this call.
    reportFailure(m_repository->restoreFromTrash(*removed),
                  couldNot(QStringLiteral("restore"), removed->siteName()));
    m_removed.erase(removed);
}

void VaultSession::restore(const QString &id)
{
    const std::optional<TrashedEntry> trashed = m_trash.find(id);
    if (!trashed)
        return;
    // The copy kept for an undo is dropped with the trash row; otherwise a later undo could write
    // the entry back a second time.
    m_removed.remove(id);
    reportFailure(m_repository->restoreFromTrash(trashed->entry),
                  couldNot(QStringLiteral("restore"), trashed->entry.siteName()));
}

void VaultSession::deleteForever(const QString &id)
{
    const std::optional<TrashedEntry> trashed = m_trash.find(id);
    if (!trashed)
        return;
    // Once the entry is gone for good, an undo must not bring it back from the copy held in
    // memory.
    m_removed.remove(id);
    // The failure reads: Could not delete "GitHub" forever: and then the service's message.
    reportFailure(m_repository->deleteForever({id}),
                  couldNot(QStringLiteral("delete"), trashed->entry.siteName()) +
                      QStringLiteral(" forever"));
}

void VaultSession::emptyTrash()
{
    QStringList ids;
    for (const TrashedEntry &trashed : m_trash.entries())
        ids << trashed.entry.id();
    // An empty trash sends no request, and so cannot report a failure either.
    if (ids.isEmpty())
        return;
    for (const QString &id : std::as_const(ids))
        m_removed.remove(id);
    reportFailure(m_repository->deleteForever(ids), QStringLiteral("Could not empty the trash"));
}

// Success is silent, since the live queries show the outcome. `what` is copied into the handler
// because the caller's string is gone by the time the future ends.
void VaultSession::reportFailure(QFuture<void> change, const QString &what)
{
    Async::observe(
        change, this, [] {},
        [this, what](const Error &error) {
            emit changeFailed(what + QStringLiteral(": ") + error.message());
        });
}

void VaultSession::logout()
{
    // The copy's documents go with the account; its unconfirmed writes wait for it, sealed.
    if (m_cache)
        m_cache->forgetDocumentsAndClose();
    // Our own sign-out tells its end itself: a failure keeps the person here.
    m_loggingOut = true;
    Async::observe(
        AuthService(m_auth).signOut(), this,
        [this] {
            // Cleared on both outcomes. After a failure it has to be off again, or a later
            // sign-out from elsewhere would be ignored and read failures would stay untold.
            m_loggingOut = false;
            endSession();
        },
        [this](const Error &error) {
            m_loggingOut = false;
            emit logoutFailed(error.message());
        });
}

void VaultSession::endSession()
{
    // A sign-out can be noticed by more than one path; the flag keeps loggedOut to a single
    // emission and is not set back.
    if (m_ended)
        return;
    m_ended = true;
    emit loggedOut();
}

void VaultSession::assessHealth()
{
    // Each run takes a new number. If run 5 starts while run 4 is still working, run 4 finds
    // m_healthRun at 5 when it finishes and drops its report, which belongs to an older list.
    const quint64 run = ++m_healthRun;
    Async::whenFinished(
        PasswordHealth::assessInBackground(m_entries.entries(), m_healthCache, m_breachCheck), this,
        [this, run](QFuture<HealthReport> done) {
            if (run != m_healthRun || done.isCanceled())
                return;
            m_health = done.result();
            // The index is rebuilt with every report, so it never names an entry that the report
            // lacks. One prefix can stand for several entries, as when two share a password.
            m_idsByPrefix.clear();
            for (auto it = m_health.byId.begin(); it != m_health.byId.end(); ++it) {
                if (it->breach.isEmpty())
                    continue;
                // Counts already held by the checker are filled in at once; -1 marks an entry
                // whose count is not known yet, which askBreaches() then asks for. Before the
                // first check there is no checker to ask.
                m_idsByPrefix.insert(it->breach.prefix, it.key());
                if (m_breaches)
                    it->breaches = m_breaches->count(it->breach).value_or(-1);
            }
            m_entries.setHealth(m_health.byId);
            emit healthChanged();
            if (m_breachCheck)
                askBreaches();
        });
}

void VaultSession::setBreachCheck(bool on)
{
    if (on == m_breachCheck)
        return;
    m_breachCheck = on;
    emit breachCheckChanged();
    if (on) {
        assessHealth(); // the breach keys are worked out only with the check on
        return;
    }
    // Switching off takes the breach results out of the report at hand without a new health run;
    // weak and reused findings stay as they are.
    m_idsByPrefix.clear();
    for (EntryHealth &health : m_health.byId) {
        health.breach = {};
        health.breaches = -1;
    }
    m_entries.setHealth(m_health.byId);
    emit healthChanged();
}

void VaultSession::askBreaches()
{
    if (!m_breaches) {
        // The checker shares ownership of the health cache through this function, which turns a
        // suffix into the keyed form by way of the cache. As a child of the session it is
        // destroyed with it.
        m_breaches = new BreachCheck(
            [cache = m_healthCache](QByteArrayView suffix) { return cache->keyedSuffix(suffix); },
            this);
        connect(m_breaches, &BreachCheck::answered, this, &VaultSession::showBreaches);
        connect(m_breaches, &BreachCheck::failed, this, [this](const QString &note) {
            m_breachNote = note;
            emit breachNoteChanged();
        });
    }
    QList<QByteArray> prefixes;
    prefixes.reserve(m_health.byId.size());
    for (const EntryHealth &health : std::as_const(m_health.byId)) {
        // Only entries with a breach key and no count yet are asked about; a known count, zero
        // included, is not asked for again.
        if (!health.breach.isEmpty() && health.breaches < 0)
            prefixes << health.breach.prefix;
    }
    m_breaches->check(prefixes);
}

void VaultSession::showBreaches(const QByteArray &prefix)
{
    // An answer may still arrive after the setting was switched off, and must not put counts back.
    if (!m_breachCheck)
        return;
    bool changed = false;
    // One answer serves every entry with this prefix, but each looks up its own full key, so two
    // different passwords that share a prefix can get different counts.
    for (const QString &id : m_idsByPrefix.values(prefix)) {
        const auto health = m_health.byId.find(id);
        if (health == m_health.byId.end())
            continue;
        const int count = m_breaches->count(health->breach).value_or(-1);
        // Signals follow only if some count moved: from -1 to 0 is a change, from 3 to 3 is not.
        changed = changed || count != health->breaches;
        health->breaches = count;
    }
    if (!changed)
        return;
    m_entries.setHealth(m_health.byId);
    emit healthChanged();
}

#include "screens/home_screen_state.h"

#include "core/error.h"
#include "core/future.h"
#include "core/text.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "services/breach_check.h"

HomeScreenState::HomeScreenState(QObject *parent) : HomeScreenState(AuthService(), parent) {}

HomeScreenState::HomeScreenState(AuthService authService, QObject *parent)
    : QObject(parent), m_authService(std::move(authService))
{
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(StillWaitingAfter);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] { setStillWaiting(true); });
    m_reasonTimer.setInterval(std::chrono::seconds(1));
    connect(&m_reasonTimer, &QTimer::timeout, this, &HomeScreenState::updateWaitingReason);
    const FirebaseApp *app = FirebaseApp::instance();
    if (const AuthState user = app && app->auth() ? app->auth()->currentUser() : AuthState()) {
        Async::observe(
            m_cache.open(user->uid), this, [] {},
            [](const Error &error) {
                qWarning("The vault's copy on this device could not be opened; changes wait in "
                         "memory only: %s",
                         qUtf8Printable(error.message()));
            });
    }
    // An account signed out elsewhere (its refresh refused, the account disabled) takes the
    // vault away at once. Only a change counts: a state first seen without an account is not
    // this screen's to act on.
    if (FirebaseApp *app = FirebaseApp::instance(); app && app->firestore()) {
        connect(app->firestore(), &Firestore::pendingWriteCountChanged, this,
                &HomeScreenState::syncChanged);
        connect(app->firestore(), &Firestore::connectionStatusChanged, this,
                &HomeScreenState::syncChanged);
    }
    if (FirebaseApp *app = FirebaseApp::instance(); app && app->auth()) {
        app->auth()->subscribeAuthState(this, [this](const AuthState &state) {
            if (state)
                m_hadAccount = true;
            else if (m_hadAccount && !m_loggingOut)
                endSession();
        });
    }
}

HomeScreenState::~HomeScreenState() = default;

void HomeScreenState::setSearchText(const QString &text)
{
    const QString lower = text.toLower();
    if (lower == m_searchText)
        return;
    m_searchText = lower;
    emit searchTextChanged();
    m_shown.setSearchText(lower);
}

QString HomeScreenState::title() const
{
    return m_searchText.isEmpty() ? QStringLiteral("Ostrel Vault") : QStringLiteral("Searching...");
}

std::optional<QString> HomeScreenState::currentUserEmail() const
{
    const FirebaseApp *app = FirebaseApp::instance();
    if (!app || !app->auth())
        return std::nullopt;
    const AuthState user = app->auth()->currentUser();
    if (!user || !user->email || user->email->isEmpty())
        return std::nullopt;
    return user->email;
}

QString HomeScreenState::avatarLetter() const
{
    return Text::initial(currentUserEmail().value_or(QString()));
}

QString HomeScreenState::accountLabel() const
{
    return currentUserEmail().value_or(QStringLiteral("Cloud User"));
}

void HomeScreenState::redraw()
{
    emit accountChanged();
    setListState(ListState::Loading);
    // Counted from the first redraw without a result: typing on does not start it again.
    if (!m_waitTimer.isActive() && !m_stillWaiting)
        m_waitTimer.start();
    std::unique_ptr<PasswordsStream> next;
    try {
        next = m_database.getPasswordsStream();
    } catch (const Error &) {
        // No current account: nothing to list.
        m_stream.reset();
        m_codesStream.reset();
        m_sequencesStream.reset();
        showResult({});
        return;
    }
    connect(next.get(), &PasswordsStream::entries, this, &HomeScreenState::showResult);
    connect(next.get(), &PasswordsStream::error, this, &HomeScreenState::showFailure);
    // The new query joins the running one's server target before the old one leaves it, so
    // a redraw is answered from what the client holds, without a new read from the server.
    next->listen();
    m_stream = std::move(next);

    m_codesStream =
        listenBeside(m_database.getOneTimeCodesStream(), &PasswordListModel::setOneTimeCodes);
    m_sequencesStream = listenBeside(m_database.getAutoTypeSequencesStream(),
                                     &PasswordListModel::setAutoTypeSequences);
}

std::unique_ptr<EntryTextsStream>
HomeScreenState::listenBeside(std::unique_ptr<EntryTextsStream> stream,
                              void (PasswordListModel::*apply)(const QHash<QString, QString> &))
{
    connect(stream.get(), &EntryTextsStream::texts, this,
            [this, apply](const QHash<QString, QString> &texts) { (m_entries.*apply)(texts); });
    EntryTextsStream *raw = stream.get();
    connect(raw, &EntryTextsStream::error, this, [this, raw, apply](const QString &message) {
        // The entries still show; only what is kept beside them is missing.
        qWarning("%s could not be read: %s", qPrintable(raw->collectionPath().section('/', -1)),
                 qUtf8Printable(message));
        (m_entries.*apply)({});
    });
    stream->listen();
    return stream;
}

void HomeScreenState::showResult(const QList<PasswordEntry> &entries,
                                 const QList<UnreadableEntry> &unreadable)
{
    if (unreadable != m_unreadable) {
        m_unreadable = unreadable;
        emit unreadableChanged();
    }
    // The same list again (a new query answered from the result the client holds) has its
    // health known already.
    const bool newList = !m_entries.entries().isSharedWith(entries);
    m_entries.setEntries(entries);
    if (newList)
        assessHealth();
    setListState(entries.isEmpty() ? ListState::Empty : ListState::Entries);
}

void HomeScreenState::showFailure(const QString &message)
{
    m_stream.reset(); // the client has ended the query
    showResult({});   // leaves the list Empty, so the state below changes, with its message
    m_failure = message;
    setListState(ListState::Failed);
}

QString HomeScreenState::unreadableNote() const
{
    if (m_unreadable.isEmpty())
        return {};
    return m_unreadable.size() == 1
               ? QStringLiteral("1 entry could not be read")
               : QStringLiteral("%1 entries could not be read").arg(m_unreadable.size());
}

QString HomeScreenState::unreadableDetails() const
{
    QStringList lines;
    for (const UnreadableEntry &entry : m_unreadable)
        lines << entry.id + QStringLiteral(": ") + entry.message;
    return lines.join(QLatin1Char('\n'));
}

void HomeScreenState::setListState(ListState state)
{
    if (state == m_listState)
        return;
    m_listState = state;
    if (state != ListState::Failed)
        m_failure.clear();
    if (state != ListState::Loading)
        setStillWaiting(false);
    emit listStateChanged();
}

void HomeScreenState::setStillWaiting(bool waiting)
{
    if (waiting) {
        m_reasonTimer.start();
    } else {
        m_waitTimer.stop();
        m_reasonTimer.stop();
    }
    if (waiting == m_stillWaiting)
        return;
    m_stillWaiting = waiting;
    m_waitingReason = waiting ? waitingReasonNow() : QString();
    emit waitingChanged();
}

void HomeScreenState::updateWaitingReason()
{
    const QString reason = waitingReasonNow();
    if (reason == m_waitingReason)
        return;
    m_waitingReason = reason;
    emit waitingChanged();
}

bool HomeScreenState::offline() const
{
    return m_database.connectionStatus().state == Firestore::ConnectionStatus::State::Unreachable;
}

QString HomeScreenState::syncNote() const
{
    FirebaseApp *app = FirebaseApp::instance();
    const int count = app && app->firestore() ? app->firestore()->pendingWriteCount() : 0;
    if (count == 0)
        return {};
    return count == 1 ? QStringLiteral("1 change waiting to sync")
                      : QStringLiteral("%1 changes waiting to sync").arg(count);
}

QString HomeScreenState::logoutNote() const
{
    const QString waiting = syncNote();
    if (waiting.isEmpty())
        return {};
    return waiting + QStringLiteral(". They stay sealed on this device and are sent the next "
                                    "time you sign in here.");
}

QString HomeScreenState::waitingReasonNow() const
{
    using State = Firestore::ConnectionStatus::State;
    const Firestore::ConnectionStatus status = m_database.connectionStatus();
    QStringList parts;
    if (status.state == State::Unreachable) {
        parts << (status.message.isEmpty() ? QStringLiteral("Offline: the server cannot be reached")
                                           : QStringLiteral("Offline: ") + status.message);
    } else if (status.state == State::Refused) {
        parts << QStringLiteral("Refused by the server: ") + status.message;
    }
    if (status.retryIn) {
        const auto seconds =
            std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(*status.retryIn).count());
        parts << QStringLiteral("Retrying in %1 s").arg(seconds);
    }
    return parts.join(QStringLiteral(". "));
}

void HomeScreenState::save(const QVariantMap &entry)
{
    saveRecord(entry, std::nullopt, std::nullopt);
}

void HomeScreenState::save(const QVariantMap &entry, const QString &oneTimeCode,
                           const QString &autoTypeSequence)
{
    saveRecord(entry, oneTimeCode, autoTypeSequence);
}

void HomeScreenState::saveRecord(const QVariantMap &entry,
                                 const std::optional<QString> &oneTimeCode,
                                 const std::optional<QString> &autoTypeSequence)
{
    PasswordEntry record = PasswordEntry::fromMap({});
    try {
        record = PasswordEntry::fromMap(entry);
    } catch (const Error &) {
        return; // a record the dialog could not have built; nothing to save
    }
    const QString id = record.id();
    const TextChange code =
        oneTimeCode ? TextChange::between(m_entries.oneTimeCode(id), *oneTimeCode) : TextChange();
    const TextChange sequence =
        autoTypeSequence ? TextChange::between(m_entries.autoTypeSequence(id), *autoTypeSequence)
                         : TextChange();
    reportFailure(m_database.saveEntry(record, code, sequence), QStringLiteral("save"),
                  record.siteName());
}

void HomeScreenState::deleteEntry(const QString &id)
{
    QString siteName = id;
    for (const PasswordEntry &entry : m_entries.entries()) {
        if (entry.id() == id) {
            siteName = entry.siteName();
            break;
        }
    }
    reportFailure(
        m_database.deleteEntry(id, m_entries.hasOneTimeCode(id), m_entries.hasAutoTypeSequence(id)),
        QStringLiteral("remove"), siteName);
}

void HomeScreenState::reportFailure(QFuture<void> change, const QString &verb,
                                    const QString &siteName)
{
    Async::observe(
        change, this, [] {},
        [this, verb, siteName](const Error &error) {
            emit changeFailed(
                QStringLiteral("Could not %1 \"%2\": %3").arg(verb, siteName, error.message()));
        });
}

void HomeScreenState::logout()
{
    // The copy's documents go with the account; its unconfirmed writes wait for it, sealed.
    m_cache.forgetDocumentsAndClose();
    // Our own sign-out tells its end itself: a failure keeps the person here.
    m_loggingOut = true;
    Async::observe(
        m_authService.signOut(), this,
        [this] {
            m_loggingOut = false;
            endSession();
        },
        [this](const Error &error) {
            m_loggingOut = false;
            emit logoutFailed(error.message());
        });
}

void HomeScreenState::endSession()
{
    if (m_sessionEnded)
        return;
    m_sessionEnded = true;
    emit loggedOut();
}

void HomeScreenState::setHealthFilter(HealthFilter filter)
{
    if (filter == m_healthFilter)
        return;
    m_healthFilter = filter;
    emit healthFilterChanged();
    m_shown.setHealth(filter == HealthFilter::Weak     ? PasswordFilterModel::Health::Weak
                      : filter == HealthFilter::Reused ? PasswordFilterModel::Health::Reused
                                                       : PasswordFilterModel::Health::All);
}

void HomeScreenState::assessHealth()
{
    const quint64 run = ++m_healthRun;
    Async::whenFinished(
        PasswordHealth::assessInBackground(m_entries.entries(), m_healthCache, m_breachCheck), this,
        [this, run](QFuture<HealthReport> done) {
            if (run != m_healthRun || done.isCanceled())
                return;
            m_health = done.result();
            m_idsByPrefix.clear();
            for (auto it = m_health.byId.begin(); it != m_health.byId.end(); ++it) {
                if (it->breach.isEmpty())
                    continue;
                m_idsByPrefix.insert(it->breach.prefix, it.key());
                if (m_breaches)
                    it->breaches = m_breaches->count(it->breach).value_or(-1);
            }
            m_entries.setHealth(m_health.byId);
            m_shown.healthChanged();
            emit healthChanged();
            if (m_breachCheck)
                askBreaches();
        });
}

void HomeScreenState::setBreachCheck(bool on)
{
    if (on == m_breachCheck)
        return;
    m_breachCheck = on;
    emit breachCheckChanged();
    if (on) {
        assessHealth(); // the breach keys are worked out only with the check on
        return;
    }
    m_idsByPrefix.clear();
    for (EntryHealth &health : m_health.byId) {
        health.breach = {};
        health.breaches = -1;
    }
    m_entries.setHealth(m_health.byId);
    emit healthChanged();
}

void HomeScreenState::askBreaches()
{
    if (!m_breaches) {
        m_breaches = new BreachCheck(
            [cache = m_healthCache](QByteArrayView suffix) { return cache->keyedSuffix(suffix); },
            this);
        connect(m_breaches, &BreachCheck::answered, this, &HomeScreenState::showBreaches);
        connect(m_breaches, &BreachCheck::failed, this, [this](const QString &note) {
            m_breachNote = note;
            emit breachNoteChanged();
        });
    }
    QList<QByteArray> prefixes;
    prefixes.reserve(m_health.byId.size());
    for (const EntryHealth &health : std::as_const(m_health.byId)) {
        if (!health.breach.isEmpty() && health.breaches < 0)
            prefixes << health.breach.prefix;
    }
    m_breaches->check(prefixes);
}

void HomeScreenState::showBreaches(const QByteArray &prefix)
{
    if (!m_breachCheck)
        return;
    bool changed = false;
    for (const QString &id : m_idsByPrefix.values(prefix)) {
        const auto health = m_health.byId.find(id);
        if (health == m_health.byId.end())
            continue;
        const int count = m_breaches->count(health->breach).value_or(-1);
        changed = changed || count != health->breaches;
        health->breaches = count;
    }
    if (!changed)
        return;
    m_entries.setHealth(m_health.byId);
    emit healthChanged();
}

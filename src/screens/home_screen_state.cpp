/*
 * Turns a VaultSession into what the home screen draws. Session signals are passed on or go
 * through followState(), which works out the list state and starts or ends the wait for a first
 * result. Two timers work in turn: one fires once when Loading lasts too long, then the other
 * refreshes the reason every second until Loading ends. Search text and health filter go to the
 * filter model, while edits go through saveRecord() to the session. Without a session the getters
 * fall back to empty or default values.
 */
#include "screens/home_screen_state.h"

#include "core/error.h"
#include "core/text.h"
#include "screens/sync_texts.h"
#include "session/vault_session.h"

HomeScreenState::HomeScreenState(QObject *parent) : HomeScreenState(nullptr, parent) {}

HomeScreenState::HomeScreenState(VaultSession *session, QObject *parent) : QObject(parent)
{
    m_waitTimer.setSingleShot(true);
    m_waitTimer.setInterval(StillWaitingAfter);
    connect(&m_waitTimer, &QTimer::timeout, this, [this] { setStillWaiting(true); });
    m_reasonTimer.setInterval(std::chrono::seconds(1));
    connect(&m_reasonTimer, &QTimer::timeout, this, &HomeScreenState::updateWaitingReason);
    // Comes last because setSession() may start the wait timer, which has to be set up and
    // connected by then. With a null session it returns at once.
    setSession(session);
}

HomeScreenState::~HomeScreenState() = default;

void HomeScreenState::setSession(VaultSession *session)
{
    if (session == m_session)
        return;
    // Without this the old session, if it is still alive, would go on driving this screen.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    m_session = session;
    m_shown.setList(session ? session->entries() : nullptr);
    if (session) {
        connect(session, &VaultSession::stateChanged, this, &HomeScreenState::followState);
        connect(session, &VaultSession::accountChanged, this, &HomeScreenState::accountChanged);
        connect(session, &VaultSession::unreadableChanged, this,
                &HomeScreenState::unreadableChanged);
        connect(session, &VaultSession::syncChanged, this, &HomeScreenState::syncChanged);
        // Weak or reused marks can change while the entries stay the same, so the filter model is
        // told separately.
        connect(session, &VaultSession::healthChanged, this, [this] { m_shown.healthChanged(); });
        // The list's entries changed: Entries and Empty trade places.
        connect(session->entries(), &PasswordListModel::countChanged, this,
                &HomeScreenState::followState);
    }
    emit sessionChanged();
    // A session may already be past Loading when it is handed over, so its state is read now and
    // not only at the next stateChanged.
    followState();
}

void HomeScreenState::setSearchText(const QString &text)
{
    // Lower-cased before the comparison, so going from "Mail" to "mail" changes nothing and emits
    // nothing.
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

QString HomeScreenState::avatarLetter() const
{
    return Text::initial(m_session ? m_session->accountEmail() : QString());
}

QString HomeScreenState::accountLabel() const
{
    const QString email = m_session ? m_session->accountEmail() : QString();
    return email.isEmpty() ? QStringLiteral("Cloud User") : email;
}

HomeScreenState::ListState HomeScreenState::listState() const
{
    if (!m_session)
        return ListState::Empty;
    switch (m_session->state()) {
    case VaultSession::State::Loading:
        return ListState::Loading;
    case VaultSession::State::Failed:
        return ListState::Failed;
    case VaultSession::State::Ready:
        break;
    }
    // Counts the session's whole list, not the filtered one: a search that matches nothing still
    // gives Entries, and Empty means the vault itself has none.
    return m_session->vault().rowCount() == 0 ? ListState::Empty : ListState::Entries;
}

QString HomeScreenState::failure() const
{
    return m_session ? m_session->failure() : QString();
}

void HomeScreenState::followState()
{
    const ListState state = listState();
    if (state == ListState::Loading) {
        // Counted from the first redraw without a result: a new query does not start it again.
        if (!m_waitTimer.isActive() && !m_stillWaiting)
            m_waitTimer.start();
    } else {
        // Needed even if the wait never ran out, because it also stops a timer that is still
        // counting.
        setStillWaiting(false);
    }
    // Both stateChanged and countChanged lead here, often without a new list state; the signal
    // goes out only on a real change.
    if (state == m_lastState)
        return;
    m_lastState = state;
    emit listStateChanged();
}

void HomeScreenState::redraw()
{
    if (m_session)
        m_session->redraw();
}

QString HomeScreenState::unreadableNote() const
{
    const qsizetype count = m_session ? m_session->unreadable().size() : 0;
    if (count == 0)
        return {};
    return count == 1 ? QStringLiteral("1 entry could not be read")
                      : QStringLiteral("%1 entries could not be read").arg(count);
}

QString HomeScreenState::unreadableDetails() const
{
    QStringList lines;
    if (m_session) {
        for (const UnreadableEntry &entry : m_session->unreadable())
            lines << entry.id + QStringLiteral(": ") + entry.message;
    }
    return lines.join(QLatin1Char('\n'));
}

void HomeScreenState::setStillWaiting(bool waiting)
{
    if (waiting) {
        m_reasonTimer.start();
    } else {
        // Stopped before the early return below. When a result comes within the wait,
        // m_stillWaiting is still false, yet the running timer must not fire afterwards.
        m_waitTimer.stop();
        m_reasonTimer.stop();
    }
    if (waiting == m_stillWaiting)
        return;
    m_stillWaiting = waiting;
    // Read at once, so the first waitingChanged already carries a reason and does not leave it to
    // the next tick.
    m_waitingReason = waiting ? waitingReasonNow() : QString();
    emit waitingChanged();
}

void HomeScreenState::updateWaitingReason()
{
    const QString reason = waitingReasonNow();
    // Runs every second, so an unchanged reason is not announced again.
    if (reason == m_waitingReason)
        return;
    m_waitingReason = reason;
    emit waitingChanged();
}

bool HomeScreenState::offline() const
{
    return m_session && m_session->offline();
}

bool HomeScreenState::hasWaitingChanges() const
{
    return m_session && m_session->pendingChangeCount() > 0;
}

QString HomeScreenState::syncNote() const
{
    const int count = m_session ? m_session->pendingChangeCount() : 0;
    if (count == 0)
        return {};
    return changesWaitingToSync(count);
}

QString HomeScreenState::logoutNote() const
{
    const QString waiting = syncNote();
    if (waiting.isEmpty())
        return {};
    // The two notes differ in what quitting does: changes held only in memory are lost with the
    // program, while sealed ones are still there at the next sign-in.
    if (m_session && m_session->changesInMemoryOnly()) {
        return waiting + QStringLiteral(". The copy on this device could not be opened, so they "
                                        "are kept in memory only: quitting before you sign in "
                                        "here again loses them.");
    }
    return waiting + QStringLiteral(". They stay sealed on this device and are sent the next "
                                    "time you sign in here.");
}

// Builds up to two parts, the connection trouble and the countdown, each left out when it does not
// apply. With neither, the result is empty.
QString HomeScreenState::waitingReasonNow() const
{
    if (!m_session)
        return {};
    using State = Firestore::ConnectionStatus::State;
    const Firestore::ConnectionStatus status = m_session->connectionStatus();
    QStringList parts;
    if (status.state == State::Unreachable) {
        parts << (status.message.isEmpty() ? QStringLiteral("Offline: the server cannot be reached")
                                           : QStringLiteral("Offline: ") + status.message);
    } else if (status.state == State::Refused) {
        parts << QStringLiteral("Refused by the server: ") + status.message;
    }
    if (status.retryIn) {
        // Rounded up and kept at 1 or more: 3.2 s shows as 4, and a retry that is already due
        // shows as 1 instead of 0 or a negative number.
        const auto seconds =
            std::max<qint64>(1, std::chrono::ceil<std::chrono::seconds>(*status.retryIn).count());
        parts << QStringLiteral("Retrying in %1 s").arg(seconds);
    }
    return parts.join(QStringLiteral(". "));
}

void HomeScreenState::save(const QVariantMap &entry)
{
    // The three nullopt values mean "leave as it is", which differs from an empty string: that one
    // would remove the secret.
    saveRecord(entry, std::nullopt, std::nullopt, std::nullopt);
}

void HomeScreenState::save(const QVariantMap &entry, const QString &oneTimeCode,
                           const QString &autoTypeSequence, bool plainHttpFill,
                           const QVariantMap &startedFrom)
{
    saveRecord(entry, oneTimeCode, autoTypeSequence, plainHttpFill, startedFrom);
}

void HomeScreenState::saveRecord(const QVariantMap &entry,
                                 const std::optional<QString> &oneTimeCode,
                                 const std::optional<QString> &autoTypeSequence,
                                 std::optional<bool> plainHttpFill, const QVariantMap &startedFrom)
{
    if (!m_session)
        return;
    std::optional<PasswordEntry> record;
    try {
        record = PasswordEntry::fromMap(entry);
    } catch (const Error &) {
        return; // a record the dialog could not have built; nothing to save
    }
    std::optional<PasswordEntry> opened;
    try {
        // An empty map means a new entry, so `opened` stays unset.
        if (!startedFrom.isEmpty())
            opened = PasswordEntry::fromMap(startedFrom);
    } catch (const Error &) {
        // Not an entry's map: the save goes on, held to what the vault shows now.
    }
    const PasswordListModel &vault = m_session->vault();
    const QString id = record->id();
    ChangesBeside beside;
    // Compared with what the vault holds now, not with what the dialog opened with.
    if (oneTimeCode)
        beside.code = TextChange::between(vault.oneTimeCode(id), *oneTimeCode);
    if (autoTypeSequence)
        beside.sequence = TextChange::between(vault.autoTypeSequence(id), *autoTypeSequence);
    // Passed on only when it differs from the vault: false for an entry that already has false
    // leaves the field unset.
    if (plainHttpFill && *plainHttpFill != vault.plainHttpFill(id))
        beside.plainHttpFill = plainHttpFill;
    // Record and side changes go in one call, so that they are committed together.
    m_session->save(*record, beside, opened);
}

void HomeScreenState::setHealthFilter(HealthFilter filter)
{
    if (filter == m_healthFilter)
        return;
    m_healthFilter = filter;
    emit healthFilterChanged();
    // Translates the screen's own enum into the model's; whatever is neither Weak nor Reused shows
    // all entries.
    m_shown.setHealth(filter == HealthFilter::Weak     ? PasswordFilterModel::Health::Weak
                      : filter == HealthFilter::Reused ? PasswordFilterModel::Health::Reused
                                                       : PasswordFilterModel::Health::All);
}

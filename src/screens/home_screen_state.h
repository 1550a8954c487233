#pragma once

#include "screens/password_filter_model.h"
#include "screens/password_list_model.h"
#include "services/auth_service.h"
#include "services/database_service.h"
#include "services/password_health.h"
#include "services/vault_cache.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>

class BreachCheck;

// The home screen's mutable fields: its vault repository, the search text and the live list.
// A redraw (the first showing, a try again after a failure) starts a new live query and drops
// the previous one; the list follows the newest query only. The search and the health filter
// only filter what the query gave.
class HomeScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The search field's whole text, lower-cased; never trimmed.
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(QString title READ title NOTIFY searchTextChanged)
    // The current account as the header shows it, read again at every redraw.
    Q_PROPERTY(QString avatarLetter READ avatarLetter NOTIFY accountChanged)
    Q_PROPERTY(QString accountLabel READ accountLabel NOTIFY accountChanged)
    Q_PROPERTY(ListState listState READ listState NOTIFY listStateChanged)
    // The matching entries of the newest result, in the repository's order.
    Q_PROPERTY(PasswordFilterModel *entries READ entries CONSTANT)
    // The list has waited StillWaitingAfter for its first result and goes on waiting.
    Q_PROPERTY(bool stillWaiting READ stillWaiting NOTIFY waitingChanged)
    // While still waiting, why, as far as the client knows ("Offline: ... Retrying in 4 s");
    // empty when it knows of nothing wrong.
    Q_PROPERTY(QString waitingReason READ waitingReason NOTIFY waitingChanged)
    // Why the query ended, while the list state is Failed: the service's message.
    Q_PROPERTY(QString failure READ failure NOTIFY listStateChanged)
    // "1 entry could not be read" while the newest result holds documents that do not read as
    // entries; empty otherwise. The details name each with the reason, a line each.
    Q_PROPERTY(QString unreadableNote READ unreadableNote NOTIFY unreadableChanged)
    Q_PROPERTY(QString unreadableDetails READ unreadableDetails NOTIFY unreadableChanged)
    // The service cannot be reached: the list is the copy this device last had.
    Q_PROPERTY(bool offline READ offline NOTIFY syncChanged)
    // "3 changes waiting to sync" while writes wait for the service; empty otherwise.
    Q_PROPERTY(QString syncNote READ syncNote NOTIFY syncChanged)
    // Before a logout while writes wait: what becomes of them; empty when none wait.
    Q_PROPERTY(QString logoutNote READ logoutNote NOTIFY syncChanged)
    // Which entries the list shows besides the search: all, weak passwords, reused ones.
    Q_PROPERTY(HealthFilter healthFilter READ healthFilter WRITE setHealthFilter NOTIFY
                   healthFilterChanged)
    // Entries of the newest result with a weak or a reused password, once their health is known.
    Q_PROPERTY(int weakCount READ weakCount NOTIFY healthChanged)
    Q_PROPERTY(int reusedCount READ reusedCount NOTIFY healthChanged)
    // The person's setting: passwords checked against known breaches (only the first five hex
    // characters of each SHA-1 leave the machine). Off, nothing is sent.
    Q_PROPERTY(bool breachCheck READ breachCheck WRITE setBreachCheck NOTIFY breachCheckChanged)
    // The first failure of the breach check, once, as a quiet note; empty otherwise.
    Q_PROPERTY(QString breachNote READ breachNote NOTIFY breachNoteChanged)

public:
    enum class ListState
    {
        Loading, // no result yet on the newest query
        Entries, // a list with at least one entry (possibly none matching)
        Empty,   // an empty list, or no query at all
        Failed,  // the query ended with an error; redraw() tries again
    };
    Q_ENUM(ListState)

    enum class HealthFilter
    {
        All,
        Weak,
        Reused,
    };
    Q_ENUM(HealthFilter)

    // A first result that takes longer than this is a problem the person should hear about.
    static constexpr std::chrono::seconds StillWaitingAfter{15};

    explicit HomeScreenState(QObject *parent = nullptr);
    explicit HomeScreenState(AuthService authService, QObject *parent = nullptr);
    ~HomeScreenState() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString title() const;
    QString avatarLetter() const;
    QString accountLabel() const;
    ListState listState() const { return m_listState; }
    PasswordFilterModel *entries() { return &m_shown; }
    QString failure() const { return m_failure; }
    QString unreadableNote() const;
    QString unreadableDetails() const;
    bool offline() const;
    QString syncNote() const;
    QString logoutNote() const;
    bool stillWaiting() const { return m_stillWaiting; }
    QString waitingReason() const { return m_waitingReason; }
    // For tests: the time before the list says it is still waiting.
    void setStillWaitingAfter(std::chrono::milliseconds after) { m_waitTimer.setInterval(after); }

    HealthFilter healthFilter() const { return m_healthFilter; }
    void setHealthFilter(HealthFilter filter);
    int weakCount() const { return m_health.weakCount; }
    int reusedCount() const { return m_health.reusedCount; }
    // The newest result whole, with the entries' one-time code secrets.
    const PasswordListModel &vault() const { return m_entries; }
    // The health of the newest result by entry id, as the cards show it.
    const HealthReport &health() const { return m_health; }
    bool breachCheck() const { return m_breachCheck; }
    void setBreachCheck(bool on);
    QString breachNote() const { return m_breachNote; }

    // Subscribes to a new live query and cancels the previous one.
    Q_INVOKABLE void redraw();
    // Starts saving the record that the entry dialog built (its document form); its one-time
    // code secret stays as it is. The list shows it at once; a refusal by the store takes it
    // back and is told by changeFailed.
    Q_INVOKABLE void save(const QVariantMap &entry);
    // The same, with the entry's secret set to `oneTimeCode` (an otpauth:// URI; empty removes
    // it) and its auto-type sequence to `autoTypeSequence` (empty: the default), in the same
    // commit when they change.
    Q_INVOKABLE void save(const QVariantMap &entry, const QString &oneTimeCode,
                          const QString &autoTypeSequence);
    // Starts deleting the entry with this id, as save() does.
    Q_INVOKABLE void deleteEntry(const QString &id);
    // Starts the sign-out: loggedOut once it has completed, or logoutFailed (the person stays).
    Q_INVOKABLE void logout();

signals:
    void searchTextChanged();
    void accountChanged();
    void listStateChanged();
    void waitingChanged();
    void unreadableChanged();
    void syncChanged();
    void healthFilterChanged();
    // The health of the newest result is known, or a breach count came in.
    void healthChanged();
    void breachCheckChanged();
    void breachNoteChanged();
    // The store refused a save or a removal for good: "Could not save "GitHub": ...".
    void changeFailed(const QString &message);
    // Once: the account was signed out, here or elsewhere.
    void loggedOut();
    void logoutFailed(const QString &message);

private:
    std::optional<QString> currentUserEmail() const;
    void setListState(ListState state);
    void showResult(const QList<PasswordEntry> &entries,
                    const QList<UnreadableEntry> &unreadable = {});
    void showFailure(const QString &message);
    // Tells changeFailed when `change` fails: "Could not <verb> "<site name>": <message>".
    void reportFailure(QFuture<void> change, const QString &verb, const QString &siteName);
    void saveRecord(const QVariantMap &entry, const std::optional<QString> &oneTimeCode,
                    const std::optional<QString> &autoTypeSequence);
    // A live query of texts beside the entries into the list, through `apply`.
    std::unique_ptr<EntryTextsStream>
    listenBeside(std::unique_ptr<EntryTextsStream> stream,
                 void (PasswordListModel::*apply)(const QHash<QString, QString> &));
    void setStillWaiting(bool waiting);
    void updateWaitingReason();
    QString waitingReasonNow() const;
    void endSession();
    // Health of the newest result, off this thread; a newer result's overtakes it.
    void assessHealth();
    void askBreaches();
    void showBreaches(const QByteArray &prefix);

    DatabaseService m_database;
    AuthService m_authService;
    // The copy on this device, open while this screen shows the vault.
    VaultCache m_cache;
    QString m_searchText;
    ListState m_listState = ListState::Loading;
    std::unique_ptr<PasswordsStream> m_stream;
    // What is kept beside the entries: their one-time code secrets and auto-type sequences.
    // A failure of either leaves the list be.
    std::unique_ptr<EntryTextsStream> m_codesStream;
    std::unique_ptr<EntryTextsStream> m_sequencesStream;
    QList<UnreadableEntry> m_unreadable;
    QString m_failure;
    PasswordListModel m_entries; // the newest result, whole
    PasswordFilterModel m_shown{&m_entries};
    QTimer m_waitTimer;   // from the start of Loading to "still waiting"
    QTimer m_reasonTimer; // while still waiting: the reason read again (its countdown)
    bool m_stillWaiting = false;
    QString m_waitingReason;
    bool m_hadAccount = false;
    bool m_loggingOut = false;
    bool m_sessionEnded = false;
    HealthFilter m_healthFilter = HealthFilter::All;
    std::shared_ptr<PasswordHealthCache> m_healthCache = std::make_shared<PasswordHealthCache>();
    HealthReport m_health;
    quint64 m_healthRun = 0;
    bool m_breachCheck = false;
    // Made at the first check: with the setting off there is none, and nothing is sent.
    BreachCheck *m_breaches = nullptr;
    QMultiHash<QByteArray, QString> m_idsByPrefix; // SHA-1 prefix -> entry ids
    QString m_breachNote;
};

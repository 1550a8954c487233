#pragma once

#include "services/password_health.h"
#include "services/vault_cache.h"
#include "services/vault_repository.h"
#include "session/password_list_model.h"
#include "session/trash_list_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <memory>
#include <optional>

class AuthClient;
class BreachCheck;

// One open vault: the live query of the account's entries and of what is kept beside them, the
// copy on this device, the health and breach work on the newest result, the sync status, and
// the way out (a logout, or the account signed out elsewhere). Made when the vault opens and
// destroyed at a lock, which takes all of it out of memory. Screens show it; none owns it.
class VaultSession : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    // Why the query ended, in state Failed: the service's message.
    Q_PROPERTY(QString failure READ failure NOTIFY stateChanged)
    // Every entry of the newest result.
    Q_PROPERTY(PasswordListModel *entries READ entries CONSTANT)
    // The entries in the trash, newest removal first.
    Q_PROPERTY(TrashListModel *trash READ trash CONSTANT)
    // The signed-in account's e-mail; empty when it has none.
    Q_PROPERTY(QString accountEmail READ accountEmail NOTIFY accountChanged)
    // The service cannot be reached: the list is the copy this device last had.
    Q_PROPERTY(bool offline READ offline NOTIFY syncChanged)
    Q_PROPERTY(int pendingChangeCount READ pendingChangeCount NOTIFY syncChanged)
    // Entries of the newest result with a weak or a reused password, once their health is known.
    Q_PROPERTY(int weakCount READ weakCount NOTIFY healthChanged)
    Q_PROPERTY(int reusedCount READ reusedCount NOTIFY healthChanged)
    // The person's setting: passwords checked against known breaches (only the first five hex
    // characters of each SHA-1 leave the machine). Off, nothing is sent.
    Q_PROPERTY(bool breachCheck READ breachCheck WRITE setBreachCheck NOTIFY breachCheckChanged)
    // The first failure of the breach check, once, as a quiet note; empty otherwise.
    Q_PROPERTY(QString breachNote READ breachNote NOTIFY breachNoteChanged)

public:
    enum class State
    {
        Loading, // no result yet on the newest query
        Ready,   // the newest result is in `entries` (it may be empty)
        Failed,  // the query ended with an error; redraw() tries again
    };
    Q_ENUM(State)

    // How long a removed entry stays in the trash: older ones are deleted for good when the
    // vault opens.
    static constexpr std::chrono::days TrashKeptFor{30};

    // Over the default application: its vault repository and Authentication client, and the
    // account's copy on this device, opened now.
    explicit VaultSession(QObject *parent = nullptr);
    // Over `repository` and `auth` (whose sign-outs end the session); `cache` (may be none) is
    // opened for the signed-in account and closed with the session.
    VaultSession(std::shared_ptr<const VaultRepository> repository, AuthClient *auth,
                 std::unique_ptr<VaultCache> cache, QObject *parent = nullptr);
    ~VaultSession() override;

    State state() const { return m_state; }
    QString failure() const { return m_failure; }
    PasswordListModel *entries() { return &m_entries; }
    const PasswordListModel &vault() const { return m_entries; }
    TrashListModel *trash() { return &m_trash; }
    // Documents of the newest result that do not read as entries.
    const QList<UnreadableEntry> &unreadable() const { return m_unreadable; }
    QString accountEmail() const;
    bool offline() const;
    int pendingChangeCount() const;
    // The copy on this device could not be opened: the changes waiting are in memory only.
    bool changesInMemoryOnly() const { return m_copyFailed; }
    // Why the live query may be slow, as the client knows it.
    Firestore::ConnectionStatus connectionStatus() const;

    int weakCount() const { return m_health.weakCount; }
    int reusedCount() const { return m_health.reusedCount; }
    // The health of the newest result by entry id, as the cards show it.
    const HealthReport &health() const { return m_health; }
    bool breachCheck() const { return m_breachCheck; }
    void setBreachCheck(bool on);
    QString breachNote() const { return m_breachNote; }

    // Subscribes to a new live query and cancels the previous one.
    Q_INVOKABLE void redraw();
    // Starts saving the record; what is kept beside it changes as `beside` says, in the same
    // commit, and a password it replaces goes into its history (at most
    // PasswordHistoryStream::MaxKept, the oldest dropped). The list shows it at once; a refusal
    // takes it back and is told by changeFailed. `startedFrom` is the entry as the edit began
    // with it: when the vault shows another version now (saved elsewhere meanwhile), that one
    // goes into the history too, with the fields where it differs, and keptBoth tells of it.
    void save(const PasswordEntry &entry, const ChangesBeside &beside = {},
              const std::optional<PasswordEntry> &startedFrom = {});
    // Starts moving the listed entry with this id to the trash, as save() does; `removed` tells
    // it at once, so that the person can take it back.
    Q_INVOKABLE void deleteEntry(const QString &id);
    // Brings back an entry this session removed, under its id, as it was.
    Q_INVOKABLE void undoRemove(const QString &id);
    // The entry with this id from the trash back into the vault.
    Q_INVOKABLE void restore(const QString &id);
    // The entry with this id out of the trash for good, with what was kept beside it.
    Q_INVOKABLE void deleteForever(const QString &id);
    // Every entry of the trash out of it for good.
    Q_INVOKABLE void emptyTrash();
    // Starts the sign-out: loggedOut once it has completed, or logoutFailed (the person stays).
    Q_INVOKABLE void logout();

signals:
    void stateChanged();
    void accountChanged();
    void unreadableChanged();
    void syncChanged();
    // The health of the newest result is known, or a breach count came in.
    void healthChanged();
    void breachCheckChanged();
    void breachNoteChanged();
    // The store refused a save or a removal for good: "Could not save "GitHub": ...".
    void changeFailed(const QString &message);
    // An edit met a version of the entry saved on another device meanwhile; both are kept:
    // "GitHub was also changed on another device; its version is in the history".
    void keptBoth(const QString &message);
    // The entry went to the trash (it may still be refused, which changeFailed tells).
    void removed(const QString &id, const QString &siteName);
    // The trash or the password histories could not be read: "Could not read the trash: ...".
    void readFailed(const QString &message);
    // Once, when the copy on this device could not be opened: what happened, and what it means
    // for the changes not yet sent.
    void localCopyFailed(const QString &message);
    // Once: the account was signed out, here or elsewhere.
    void loggedOut();
    void logoutFailed(const QString &message);

private:
    void setState(State state);
    void showResult(const QList<PasswordEntry> &entries,
                    const QList<UnreadableEntry> &unreadable = {});
    void showFailure(const QString &message);
    // Tells readFailed, while the account is still signed in.
    void tellReadFailed(const QString &message);
    // Tells keptBoth of the entry named `siteName`.
    void tellKeptBoth(const QString &siteName);
    // Tells changeFailed when `change` fails: "<what>: <message>".
    void reportFailure(QFuture<void> change, const QString &what);
    // A live query of what is kept beside the entries: each `result` into the list, through
    // `apply`; a failure empties it there.
    template <typename Stream, typename Value>
    std::unique_ptr<Stream> listenBeside(std::unique_ptr<Stream> stream,
                                         void (Stream::*result)(const Value &),
                                         void (PasswordListModel::*apply)(const Value &));
    void endSession();
    void showTrash(const QList<TrashedEntry> &trashed);
    // Health of the newest result, off this thread; a newer result's overtakes it.
    void assessHealth();
    void askBreaches();
    void showBreaches(const QByteArray &prefix);

    std::shared_ptr<const VaultRepository> m_repository;
    QPointer<AuthClient> m_auth;
    std::unique_ptr<VaultCache> m_cache;
    State m_state = State::Loading;
    QString m_failure;
    std::unique_ptr<PasswordsStream> m_stream;
    // What is kept beside the entries: their one-time code secrets, auto-type sequences and
    // plain http allowances. A failure of any leaves the list be.
    std::unique_ptr<EntryTextsStream> m_codesStream;
    std::unique_ptr<EntryTextsStream> m_sequencesStream;
    std::unique_ptr<EntryFlagsStream> m_plainHttpStream;
    std::unique_ptr<PasswordHistoryStream> m_historyStream;
    std::unique_ptr<TrashStream> m_trashStream;
    QList<UnreadableEntry> m_unreadable;
    PasswordListModel m_entries; // the newest result, whole
    TrashListModel m_trash;
    // The entries this session moved to the trash, by id, as they were: what an undo brings
    // back, even before the trash's own query has them.
    QHash<QString, PasswordEntry> m_removed;
    bool m_purged = false; // the trash's old entries were deleted at this opening
    bool m_hadAccount = false;
    bool m_loggingOut = false;
    bool m_ended = false;
    bool m_copyFailed = false;
    std::shared_ptr<PasswordHealthCache> m_healthCache = std::make_shared<PasswordHealthCache>();
    HealthReport m_health;
    quint64 m_healthRun = 0;
    bool m_breachCheck = false;
    // Made at the first check: with the setting off there is none, and nothing is sent.
    BreachCheck *m_breaches = nullptr;
    QMultiHash<QByteArray, QString> m_idsByPrefix; // SHA-1 prefix -> entry ids
    QString m_breachNote;
};

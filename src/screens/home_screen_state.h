#pragma once

#include "screens/password_filter_model.h"
#include "session/vault_session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <chrono>
#include <optional>

// The home screen's view of an open vault (a VaultSession its owner gives it): the search and
// the health filter over the session's list, the list's state as the screen draws it, and the
// texts of the header, the sync note and the waits.
class HomeScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The vault this screen shows; set once, by its owner.
    Q_PROPERTY(VaultSession *session READ session WRITE setSession NOTIFY sessionChanged)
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
    // Writes wait for the service.
    Q_PROPERTY(bool hasWaitingChanges READ hasWaitingChanges NOTIFY syncChanged)
    // "3 changes waiting to sync" while writes wait for the service; empty otherwise.
    Q_PROPERTY(QString syncNote READ syncNote NOTIFY syncChanged)
    // Before a logout while writes wait: what becomes of them; empty when none wait.
    Q_PROPERTY(QString logoutNote READ logoutNote NOTIFY syncChanged)
    // Which entries the list shows besides the search: all, weak passwords, reused ones.
    Q_PROPERTY(HealthFilter healthFilter READ healthFilter WRITE setHealthFilter NOTIFY
                   healthFilterChanged)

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
    explicit HomeScreenState(VaultSession *session, QObject *parent = nullptr);
    ~HomeScreenState() override;

    VaultSession *session() const { return m_session; }
    void setSession(VaultSession *session);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    QString title() const;
    QString avatarLetter() const;
    QString accountLabel() const;
    ListState listState() const;
    PasswordFilterModel *entries() { return &m_shown; }
    QString failure() const;
    QString unreadableNote() const;
    QString unreadableDetails() const;
    bool offline() const;
    QString syncNote() const;
    bool hasWaitingChanges() const;
    QString logoutNote() const;
    bool stillWaiting() const { return m_stillWaiting; }
    QString waitingReason() const { return m_waitingReason; }
    // For tests: the time before the list says it is still waiting.
    void setStillWaitingAfter(std::chrono::milliseconds after) { m_waitTimer.setInterval(after); }

    HealthFilter healthFilter() const { return m_healthFilter; }
    void setHealthFilter(HealthFilter filter);

    // Subscribes to a new live query and cancels the previous one.
    Q_INVOKABLE void redraw();
    // Starts saving the record that the entry dialog built (its document form); its one-time
    // code secret stays as it is. The list shows it at once; a refusal by the store takes it
    // back and is told by the session.
    Q_INVOKABLE void save(const QVariantMap &entry);
    // The same, with the entry's secret set to `oneTimeCode` (an otpauth:// URI; empty removes
    // it), its auto-type sequence to `autoTypeSequence` (empty: the default) and whether plain
    // http pages may be given it to `plainHttpFill`, in the same commit when they change.
    // `startedFrom` is the entry as the dialog opened with it (none for a new one): a version
    // saved elsewhere while the dialog was open is kept too.
    Q_INVOKABLE void save(const QVariantMap &entry, const QString &oneTimeCode,
                          const QString &autoTypeSequence, bool plainHttpFill = false,
                          const QVariantMap &startedFrom = {});

signals:
    void sessionChanged();
    void searchTextChanged();
    void accountChanged();
    void listStateChanged();
    void waitingChanged();
    void unreadableChanged();
    void syncChanged();
    void healthFilterChanged();

private:
    // What is not given stays as it is.
    void saveRecord(const QVariantMap &entry, const std::optional<QString> &oneTimeCode,
                    const std::optional<QString> &autoTypeSequence,
                    std::optional<bool> plainHttpFill, const QVariantMap &startedFrom = {});
    // The session's state changed: the list's state, and the wait for a first result.
    void followState();
    void setStillWaiting(bool waiting);
    void updateWaitingReason();
    QString waitingReasonNow() const;

    QPointer<VaultSession> m_session;
    QString m_searchText;
    PasswordFilterModel m_shown;
    ListState m_lastState = ListState::Loading;
    QTimer m_waitTimer;   // from the start of Loading to "still waiting"
    QTimer m_reasonTimer; // while still waiting: the reason read again (its countdown)
    bool m_stillWaiting = false;
    QString m_waitingReason;
    HealthFilter m_healthFilter = HealthFilter::All;
};

#pragma once

#include "browser_protocol/browser_socket.h"
#include "session/vault_session.h"

#include <QFuture>
#include <QList>
#include <QLocalServer>
#include <QObject>
#include <QPointer>

class AssociationStore;
class BrowserClient;
class BrowserPairing;

// The app's end of the browser extension: a local socket for the browser host, one sealed
// session per connection. Anyone who connects learns whether the vault is open; only an
// extension the person connected (AssociationStore, asked through BrowserPairing) learns more,
// and only while the vault is open: the logins whose address fits the page it names
// (LoginMatcher), a password only for one entry at a time.
//
// Requests and replies, inside the seals:
//   {"request":"pair","id":N,"name":TEXT}      -> {"association":{"id","key"}}
//   {"request":"authenticate","id":N,"association":ID,"proof":B64}   -> {"proof":B64}
//   {"request":"logins","id":N,"origin":ORIGIN}  -> {"logins":[{"id","name","username"}]}
//   {"request":"credentials","id":N,"origin":ORIGIN,"entry":ID}  -> {"username","password"}
// Each reply: {"reply":REQUEST,"id":N,"ok":true,...} or {...,"ok":false,"error":CODE}.
class BrowserBridge : public QObject
{
    Q_OBJECT

public:
    // More connections than this at once are turned away.
    static constexpr int MaxConnections = 16;
    // The most logins one reply lists.
    static constexpr int MaxLogins = 100;
    // The most of a browser's name that is kept.
    static constexpr int MaxNameLength = 40;

    BrowserBridge(AssociationStore *associations, BrowserPairing *pairing,
                  QObject *parent = nullptr);
    ~BrowserBridge() override;

    // Listens at `name`; false when another program already answers there or the socket
    // cannot be made. A socket left by a program that ended is taken over.
    bool listen(const QString &name = browserSocketName());
    // Stops listening and lets every connection go.
    void close();
    bool isListening() const { return m_server.isListening(); }
    int connectionCount() const { return int(m_clients.size()); }

    // The open vault, or none (locked, signed out): each connection is told at once.
    void setSession(VaultSession *session);
    VaultSession *session() const { return m_session; }
    // AppState::Locked or AppState::Unlocked.
    QString state() const;

signals:
    // A password went to a page: for the app's status.
    void filled(const QString &siteName, const QString &host);

private:
    friend class BrowserClient;

    void accept();
    void tellState();

    QLocalServer m_server;
    AssociationStore *m_associations;
    BrowserPairing *m_pairing;
    QPointer<VaultSession> m_session;
    QList<BrowserClient *> m_clients;
    QString m_toldState;
};

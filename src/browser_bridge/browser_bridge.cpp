/*
 * Serves the browser extension over a local socket: BrowserBridge accepts connections and tells
 * them whether the vault is open, and a BrowserClient per connection runs the exchange. Bytes go
 * from read() through framing and decoding to handle(), which starts a session on a hello and
 * opens sealed requests in one already started. Each request that opens gets two callbacks, Reply
 * and Refuse, which both end in answer(), so work that waits for a person or the secure store can
 * finish later. The clients share the bridge's vault session, association store and pairing
 * question.
 */
#include "browser_bridge/browser_bridge.h"

#include "browser_bridge/association_store.h"
#include "browser_bridge/browser_pairing.h"
#include "browser_protocol/box_session.h"
#include "browser_protocol/browser_message.h"
#include "browser_protocol/login_match.h"
#include "browser_protocol/native_frame.h"
#include "core/clock.h"
#include "core/future.h"
#include "core/wipe.h"
#include "session/vault_session.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QUuid>
#include <memory>

namespace {

// The request names inside the seal; answer() sends the same text back as "reply".
const QString Pair = QStringLiteral("pair");
const QString Authenticate = QStringLiteral("authenticate");
const QString Logins = QStringLiteral("logins");
const QString Credentials = QStringLiteral("credentials");

// The entries of `vault` that the person allowed on plain http pages.
LoginMatcher::PlainHttpAllowed plainHttpAllowedIn(const PasswordListModel &vault)
{
    // Holds a reference to `vault`, so the returned function must not outlive it; the callers here
    // use it within one matching call.
    return [&vault](const PasswordEntry &entry) { return vault.plainHttpFill(entry.id()); };
}

// The email wins over the nickname; with neither set the name is empty.
QString usernameOf(const PasswordEntry &entry)
{
    return entry.email().isEmpty() ? entry.nickName() : entry.email();
}

// What a browser calls itself, shown in a question and a list: letters, digits and a few
// signs, never markup.
QString shownName(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[^\\p{L}\\p{N} ._()-]"));
    // Cleaned before it is cut, so removed signs do not use up the 40 characters: "<b>Fox</b>"
    // becomes "bFoxb", and "<>" leaves nothing and becomes "A browser".
    QString shown = QString(name).remove(unsafe).simplified().left(BrowserBridge::MaxNameLength);
    return shown.isEmpty() ? QStringLiteral("A browser") : shown;
}

} // namespace

// One connection of the browser host: its sealed session and what it has proved.
class BrowserClient : public QObject
{
public:
    BrowserClient(QLocalSocket *socket, BrowserBridge *bridge)
        : QObject(bridge), m_socket(socket), m_bridge(bridge)
    {
        // The server made the socket as its own child; from here on it lives and dies with this
        // client.
        socket->setParent(this);
        connect(socket, &QLocalSocket::readyRead, this, &BrowserClient::read);
    }

    ~BrowserClient() override
    {
        // A question of ours the person has not answered yet is no longer asked (and its
        // answer goes nowhere).
        ++m_generation;
        // Withdrawing runs the callback given to ask() at once, while this object still exists;
        // left open, the question would keep a callback into a deleted client.
        if (m_asking)
            m_bridge->m_pairing->withdraw();
        // Gone with us: its closing tells nobody.
        m_socket->disconnect();
        // The signals are cut first because abort() would otherwise emit disconnected, and the
        // bridge would call deleteLater() on a client already being destroyed.
        m_socket->abort();
    }

    QLocalSocket *socket() const { return m_socket; }

    // Writes a message outside the seal: the hello, state changes and failures that have no
    // session to go through. Replies to opened requests go through answer().
    void send(const BrowserMessage &message)
    {
        m_socket->write(NativeFrame::encode(message.encode()));
    }

private:
    using Reply = std::function<void(QJsonObject)>;
    using Refuse = std::function<void(const QString &)>;

    void read()
    {
        // One read may bring part of a frame or several; the reader keeps the rest until more
        // bytes come, and the loop takes out each complete frame.
        m_reader.append(m_socket->readAll());
        while (std::optional<QByteArray> frame = m_reader.next())
            handle(*frame);
        // Looked at after the loop, so frames already taken out are still handled. With broken
        // framing the start of the next frame is unknown, so the connection ends.
        if (m_reader.fault() != FrameReader::Fault::None)
            m_socket->abort();
    }

    void handle(const QByteArray &frame)
    {
        // Only a hello and a sealed message are taken from the host; other types that decode get
        // the same failure as a frame that does not.
        const std::optional<BrowserMessage> message = BrowserMessage::decode(frame);
        if (!message)
            return send(BrowserMessage::failure(BrowserError::BadMessage));
        switch (message->type) {
        case BrowserMessage::Type::Hello:
            return hello(message->publicKey);
        case BrowserMessage::Type::Sealed:
            return sealed(*message);
        default:
            return send(BrowserMessage::failure(BrowserError::BadMessage));
        }
    }

    // A new session: new keys, nothing proved yet, any reply of the last one dropped.
    void hello(const QByteArray &publicKey)
    {
        // Raised before the withdraw below, which calls pair()'s callback at once: its refusal
        // carries the old number, so answer() drops it and the new session never sees it.
        ++m_generation;
        m_association.clear();
        if (m_asking)
            m_bridge->m_pairing->withdraw();
        m_session = std::make_unique<BoxSession>(BoxSession::Side::App);
        // With a public key that is not accepted no session is kept, and later sealed messages get
        // NoSession until a good hello.
        if (!m_session->setPeer(publicKey)) {
            m_session.reset();
            return send(BrowserMessage::failure(BrowserError::BadMessage));
        }
        send(BrowserMessage::hello(m_session->publicKey(), m_bridge->state()));
    }

    void sealed(const BrowserMessage &message)
    {
        if (!m_session)
            return send(BrowserMessage::failure(BrowserError::NoSession));
        // Set for a box that does not open, and read only then; it tells a replayed message from
        // one with a bad seal.
        BoxSession::Fault fault;
        std::optional<QByteArray> plain = m_session->open(message.nonce, message.box, &fault);
        if (!plain) {
            return send(BrowserMessage::failure(fault == BoxSession::Fault::Replayed
                                                    ? BrowserError::Replayed
                                                    : BrowserError::BadSeal));
        }
        // Text that is not a JSON object gives an empty request, whose empty kind falls through to
        // BadMessage at the end.
        const QJsonObject request = QJsonDocument::fromJson(*plain).object();
        Memory::wipe(*plain);
        const QString kind = request.value(QStringLiteral("request")).toString();
        // Kept as whatever JSON value came, since it is only sent back. When the request has no
        // id, inserting the undefined value leaves "id" out of the reply.
        const QJsonValue id = request.value(QStringLiteral("id"));
        // The callbacks keep the number of the session they were made in. A request taken at 1 and
        // answered after another hello made it 2 is dropped by answer().
        const quint64 generation = m_generation;
        const Reply reply = [this, kind, id, generation](QJsonObject fields) {
            fields.insert(QStringLiteral("ok"), true);
            answer(generation, kind, id, std::move(fields));
        };
        const Refuse refuse = [this, kind, id, generation](const QString &code) {
            answer(generation, kind, id,
                   {{QStringLiteral("ok"), false}, {QStringLiteral("error"), code}});
        };

        if (kind == Pair)
            return pair(request, reply, refuse);
        if (kind == Authenticate)
            return authenticate(request, reply, refuse);
        // The order decides the error: a browser that has proved nothing hears NotPaired even
        // while the vault is locked, then Locked, then BadOrigin. Pairing checks for the open
        // vault itself, and authenticating works while locked.
        if (kind == Logins || kind == Credentials) {
            if (!paired())
                return refuse(BrowserError::NotPaired);
            if (!m_bridge->m_session)
                return refuse(BrowserError::Locked);
            const std::optional<PageOrigin> origin =
                PageOrigin::parse(request.value(QStringLiteral("origin")).toString());
            if (!origin)
                return refuse(BrowserError::BadOrigin);
            if (kind == Logins)
                return logins(*origin, reply);
            return credentials(*origin, request.value(QStringLiteral("entry")).toString(), reply,
                               refuse);
        }
        refuse(BrowserError::BadMessage);
    }

    // The person is asked, in the open vault only; the association is kept before the browser
    // hears of it.
    void pair(const QJsonObject &request, const Reply &reply, const Refuse &refuse)
    {
        if (!m_bridge->m_session)
            return refuse(BrowserError::Locked);
        // The name comes from the browser, so it is cleaned before it is shown or stored.
        const QString name = shownName(request.value(QStringLiteral("name")).toString());
        AssociationStore *associations = m_bridge->m_associations;
        // The question shows a code taken from this session's keys, for the person to compare with
        // the one in the browser. The callback runs later, from allow(), deny() or withdraw().
        const bool asked = m_bridge->m_pairing->ask(
            name, m_session->pairingCode(),
            [this, name, associations, reply, refuse](bool allowed) {
                // Cleared first on both answers: the question is closed, and a later withdraw()
                // from this client could take back another browser's.
                m_asking = false;
                // A lock withdraws the question as a no; the missing session tells that case from
                // a person who refused.
                if (!allowed)
                    return refuse(m_bridge->m_session ? BrowserError::Refused
                                                      : BrowserError::Locked);
                // The stored associations are loaded before the new one is added to them.
                withAssociations(
                    [this, name, associations, reply, refuse] {
                        BrowserAssociation association{
                            QUuid::createUuid().toString(QUuid::WithoutBraces), name,
                            BoxSession::newAssociationKey(),
                            QDateTime::fromMSecsSinceEpoch(Clock::instance().wallTime().count(),
                                                           Qt::UTC)};
                        // Copied out because the association is moved into the store, while the
                        // reply still needs its id and key.
                        const QString id = association.id;
                        const QByteArray key = association.key;
                        Async::observe(
                            associations->add(std::move(association)), this,
                            [this, id, key, reply] {
                                // Being allowed counts as proof: the browser can ask for logins in
                                // this session without authenticating.
                                m_association = id;
                                reply({{QStringLiteral("association"),
                                        QJsonObject{{QStringLiteral("id"), id},
                                                    {QStringLiteral("key"),
                                                     QString::fromLatin1(key.toBase64())}}}});
                            },
                            [refuse](const Error &) { refuse(BrowserError::Unavailable); });
                    },
                    refuse);
            });
        if (!asked)
            return refuse(BrowserError::Busy);
        // Set only when the question was taken. It marks the open question as this client's, so a
        // hello or a closing connection does not withdraw one that another browser asked.
        m_asking = true;
    }

    // Both ends prove that they hold the association's key, and the key itself is not sent: the
    // browser's proof is checked first, then the app answers with its own. An unknown id and a
    // wrong proof get the same NotPaired.
    void authenticate(const QJsonObject &request, const Reply &reply, const Refuse &refuse)
    {
        const QString id = request.value(QStringLiteral("association")).toString();
        const QByteArray proof =
            QByteArray::fromBase64(request.value(QStringLiteral("proof")).toString().toLatin1());
        withAssociations(
            [this, id, proof, reply, refuse] {
                const BrowserAssociation *association = m_bridge->m_associations->find(id);
                if (!association || !m_session->checkPeerProof(association->key, proof))
                    return refuse(BrowserError::NotPaired);
                m_association = id;
                reply(
                    {{QStringLiteral("proof"),
                      QString::fromLatin1(
                          m_session->proof(association->key, BoxSession::Side::App).toBase64())}});
            },
            refuse);
    }

    // Lists what fits the page, without passwords. The caller has checked that the vault is open.
    void logins(const PageOrigin &origin, const Reply &reply)
    {
        QJsonArray list;
        const PasswordListModel &vault = m_bridge->m_session->vault();
        for (const PasswordEntry &entry :
             LoginMatcher().matches(vault.entries(), origin, plainHttpAllowedIn(vault))) {
            // Stops at the limit: with 150 matches the first 100, in the matcher's order, are
            // sent.
            if (list.size() == BrowserBridge::MaxLogins)
                break;
            list.append(QJsonObject{{QStringLiteral("id"), entry.id()},
                                    {QStringLiteral("name"), entry.siteName()},
                                    {QStringLiteral("username"), usernameOf(entry)}});
        }
        reply({{QStringLiteral("logins"), list}});
    }

    // One entry's password, only for a page its address fits.
    void credentials(const PageOrigin &origin, const QString &entryId, const Reply &reply,
                     const Refuse &refuse)
    {
        // The id comes from the browser and need not be from an earlier list, so the entry is
        // matched against the page again, by the same rule for plain http. An unknown id and an
        // entry that does not fit both give NoMatch.
        const PasswordListModel &vault = m_bridge->m_session->vault();
        const std::optional<PasswordEntry> entry = vault.find(entryId);
        if (!entry || LoginMatcher().fit(*entry, origin, plainHttpAllowedIn(vault)) ==
                          LoginMatcher::Fit::None)
            return refuse(BrowserError::NoMatch);
        reply({{QStringLiteral("username"), usernameOf(*entry)},
               {QStringLiteral("password"), entry->password()}});
        // Carries the site's name and the host, not the password.
        emit m_bridge->filled(entry->siteName(), origin.host);
    }

    // Runs `then` once the associations are in memory; a store that cannot be read refuses.
    void withAssociations(std::function<void()> then, const Refuse &refuse)
    {
        Async::observe(m_bridge->m_associations->load(), this, std::move(then),
                       [refuse](const Error &) { refuse(BrowserError::Unavailable); });
    }

    // Proved in this session, by an association not revoked since.
    bool paired() const
    {
        // Looked up again for each request, so an association removed from the store stops working
        // in a session that is still open.
        return !m_association.isEmpty() && m_bridge->m_associations->find(m_association);
    }

    // The one way out for sealed replies. It drops an answer whose session has been replaced, then
    // adds the request's name and id so the browser can tell which request it belongs to.
    void answer(quint64 generation, const QString &kind, const QJsonValue &id, QJsonObject fields)
    {
        if (generation != m_generation || !m_session)
            return;
        fields.insert(QStringLiteral("reply"), kind);
        fields.insert(QStringLiteral("id"), id);
        QByteArray plain = QJsonDocument(fields).toJson(QJsonDocument::Compact);
        const BoxSession::Sealed sealed = m_session->seal(plain);
        // The text may hold a password or an association key in the clear, so it is overwritten as
        // soon as it is sealed.
        Memory::wipe(plain);
        const QByteArray message = BrowserMessage::sealed(sealed.nonce, sealed.box).encode();
        // Measured after sealing, since the frame carries the encoded message. The failure sent
        // instead is unsealed and carries no request id.
        if (message.size() > NativeFrame::MaxMessageBytes)
            return send(BrowserMessage::failure(BrowserError::TooLarge));
        m_socket->write(NativeFrame::encode(message));
    }

    QLocalSocket *m_socket;
    BrowserBridge *m_bridge;
    FrameReader m_reader;
    // Null until a hello with an accepted key.
    std::unique_ptr<BoxSession> m_session;
    // Goes up with each hello and in the destructor; answers made under an older number are
    // dropped.
    quint64 m_generation = 0;
    QString m_association; // proved in this session
    bool m_asking = false;
};

// Both pointers stay the caller's and must outlive the bridge, whose clients use them even while
// they are destroyed.
BrowserBridge::BrowserBridge(AssociationStore *associations, BrowserPairing *pairing,
                             QObject *parent)
    : QObject(parent), m_associations(associations), m_pairing(pairing)
{
    // Only the same user may connect. The option takes effect when the server starts listening, so
    // it is set before listen() can be called.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &BrowserBridge::accept);
}

BrowserBridge::~BrowserBridge()
{
    // The clients are children too, but QObject would delete them only after the bridge's own
    // members are gone, and their destructor still reads m_pairing.
    close();
}

bool BrowserBridge::listen(const QString &name)
{
    // Checked before the probe, which would otherwise reach our own server and report it as
    // another program.
    if (m_server.isListening())
        return true;
    // Another program of ours answers there: it keeps the socket.
    QLocalSocket probe;
    probe.connectToServer(name);
    // Blocks for up to half a second when nothing settles the attempt sooner.
    if (probe.waitForConnected(500)) {
        probe.abort();
        return false;
    }
    // Nobody answered, so a socket file still there is a leftover; it would make listen() fail
    // with the address in use.
    QLocalServer::removeServer(name);
    return m_server.listen(name);
}

void BrowserBridge::close()
{
    m_server.close();
    // The list is emptied before the clients are deleted, so whatever their destructors set off
    // finds no half-deleted client in it.
    const QList<BrowserClient *> clients = std::exchange(m_clients, {});
    qDeleteAll(clients);
}

void BrowserBridge::accept()
{
    // One signal may stand for several waiting connections, so all are taken. Those over the limit
    // are closed without a client.
    while (QLocalSocket *socket = m_server.nextPendingConnection()) {
        if (m_clients.size() >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto *client = new BrowserClient(socket, this);
        m_clients.append(client);
        connect(socket, &QLocalSocket::disconnected, this, [this, client] {
            m_clients.removeOne(client);
            // Deleted later, because the signal comes from the socket, which is the client's child
            // and must survive its own signal.
            client->deleteLater();
        });
    }
}

QString BrowserBridge::state() const
{
    return m_session ? AppState::Unlocked : AppState::Locked;
}

void BrowserBridge::setSession(VaultSession *session)
{
    // The old session's end no longer concerns us, and setting the same session twice does not
    // connect it twice.
    if (m_session)
        disconnect(m_session, nullptr, this, nullptr);
    // A QPointer: it is already null when the session emits destroyed, so tellState() then reads
    // the state as locked.
    m_session = session;
    // The session goes with the vault's lock, which may come before anyone sets another.
    if (session)
        connect(session, &QObject::destroyed, this, &BrowserBridge::tellState);
    tellState();
}

void BrowserBridge::tellState()
{
    // A question asked in the open vault is not left over the lock screen.
    if (!m_session)
        m_pairing->withdraw();
    // Only a change is sent: swapping one open vault for another tells the browsers nothing. The
    // told state starts empty, so the first call is sent to whoever is connected.
    const QString now = state();
    if (now == m_toldState)
        return;
    m_toldState = now;
    for (BrowserClient *client : std::as_const(m_clients))
        client->send(BrowserMessage::stateChange(now));
}

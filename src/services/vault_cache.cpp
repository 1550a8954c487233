#include "services/vault_cache.h"

#include "core/future.h"
#include "core/sealed_box.h"
#include "core/wipe.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "firebase/firestore/local_store.h"
#include "firebase/firestore/secure_store_generation.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QSettings>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcVaultCache, "ostrel.services.vaultcache")

namespace {

Firestore *defaultFirestore()
{
    FirebaseApp *app = FirebaseApp::instance();
    return app ? app->firestore() : nullptr;
}

QString defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
           QStringLiteral("/vault");
}

} // namespace

VaultCache::VaultCache(QObject *parent)
    : VaultCache(defaultFirestore(), platformSecureStore(), defaultFolder(), parent)
{
}

VaultCache::VaultCache(Firestore *firestore, std::shared_ptr<SecureStore> keys, QString folder,
                       QObject *parent)
    : QObject(parent), m_firestore(firestore), m_keys(std::move(keys)), m_folder(std::move(folder))
{
}

VaultCache::~VaultCache()
{
    close();
}

QString VaultCache::keyName(const QString &uid)
{
    return QStringLiteral("vault_cache_key/") + uid;
}

QString VaultCache::generationName(const QString &uid)
{
    return QStringLiteral("vault_cache_generation/") + uid;
}

QFuture<void> VaultCache::removeSecretsOf(const QStringList &uids) const
{
    QList<QFuture<void>> removals;
    for (const QString &uid : uids)
        removals << m_keys->remove(keyName(uid)) << m_keys->remove(generationName(uid));
    if (removals.isEmpty())
        return Async::ready();
    return QtFuture::whenAll(removals.begin(), removals.end())
        .then([](const QList<QFuture<void>> &all) {
            for (const QFuture<void> &removal : all) {
                if (const auto failure = Async::failureOf(removal))
                    throw Error(*failure);
            }
        });
}

QFuture<void> VaultCache::open(const QString &uid)
{
    const quint64 generation = ++m_state->generation;
    m_uid = uid;
    m_state->opening = true;
    m_state->forget = false;
    const QString file = LocalStore::fileFor(m_folder, uid);
    if (!m_firestore || file.isEmpty()) {
        m_state->opening = false;
        return Async::failed<void>(QStringLiteral("No place for the vault's copy on this device"));
    }

    auto promise = Async::startedPromise<void>();
    // The account's writes wait for the store, so that what it kept queued goes first. The
    // client refuses the store if anything changed its store meanwhile (a newer open).
    const quint64 ticket = m_firestore->expectLocalStore(uid);
    // The work goes on if this cache is closed or destroyed meanwhile (see close()); it ends with
    // the client.
    const QPointer<Firestore> firestore = m_firestore;
    const std::shared_ptr<State> state = m_state;
    const auto ended = [state, generation] {
        if (state->generation == generation)
            state->opening = false;
    };
    // Without a store the writes go from memory alone.
    const auto fail = [firestore, promise, ticket, ended](const QString &why) {
        ended();
        if (firestore)
            firestore->giveUpLocalStore(ticket);
        Async::fail(*promise, why);
    };
    const auto attach = [firestore, state, promise, generation, ticket, uid, file, fail,
                         ended](SecretKey key, std::shared_ptr<StoreGeneration> reached) {
        if (!firestore)
            return fail(QStringLiteral("The vault was closed"));
        QString error;
        LocalStore::Options options;
        options.generation = std::move(reached);
        std::unique_ptr<LocalStore> store =
            LocalStore::open(file, std::move(key), &error, std::move(options));
        if (!store)
            return fail(error);
        if (store->wasReset())
            qCInfo(lcVaultCache, "the copy on this device could not be read and starts anew");
        if (QStringList accounts = accountsOnDevice(); !accounts.contains(uid))
            setAccountsOnDevice(accounts << uid);
        ended();
        if (!firestore->attachExpectedLocalStore(ticket, uid, std::move(store)))
            return Async::fail(*promise, QStringLiteral("The vault was opened again"));
        if (state->generation != generation) {
            // Closed while it opened: the writes made meanwhile are in its queue now.
            if (state->forget)
                firestore->forgetLocalDocuments();
            firestore->detachLocalStore();
        }
        promise->finish();
    };
    // The generation the copy reached, kept beside its key: an older copy of the file put back
    // is refused. Unreadable, it could not be told apart, and the store is not opened.
    const auto withGeneration = [keys = m_keys, firestore, uid, attach, fail](SecretKey key) {
        auto shared = std::make_shared<SecretKey>(std::move(key));
        Async::observe(
            SecureStoreGeneration::read(keys, generationName(uid)), firestore.get(),
            [shared, attach](const std::shared_ptr<SecureStoreGeneration> &reached) {
                attach(std::move(*shared), reached);
            },
            [fail](const Error &error) { fail(error.message()); });
    };
    Async::observe(
        m_keys->read(keyName(uid)), firestore.get(),
        [keys = m_keys, firestore, uid, withGeneration, fail](const std::optional<QString> &text) {
            if (text) {
                if (std::optional<SecretKey> key = SecretKey::fromKeychainText(*text))
                    return withGeneration(std::move(*key));
                // Not a key of ours: a new one, and the copy sealed with the old starts anew.
            }
            SecretKey key = SecretKey::generate();
            QString keyText = key.toKeychainText();
            auto shared = std::make_shared<SecretKey>(std::move(key));
            QFuture<void> written = keys->write(keyName(uid), keyText);
            Memory::wipe(keyText); // the store has its own copy now
            Async::observe(
                written, firestore.get(),
                [shared, withGeneration] { withGeneration(std::move(*shared)); },
                [fail](const Error &error) { fail(error.message()); });
        },
        [fail](const Error &error) { fail(error.message()); });
    return promise->future();
}

QStringList VaultCache::accountsOnDevice()
{
    return QSettings().value(QStringLiteral("vaultCache/accounts")).toStringList();
}

void VaultCache::setAccountsOnDevice(const QStringList &uids)
{
    QSettings().setValue(QStringLiteral("vaultCache/accounts"), uids);
}

QFuture<int> VaultCache::countQueuedOnDevice()
{
    auto promise = Async::startedPromise<int>();
    auto total = std::make_shared<int>(0);
    auto left = std::make_shared<int>(int(accountsOnDevice().size()));
    const auto done = [promise, total, left] {
        if (--*left > 0)
            return;
        promise->addResult(*total);
        promise->finish();
    };
    if (*left == 0) {
        promise->addResult(0);
        promise->finish();
    }
    for (const QString &uid : accountsOnDevice()) {
        const QString file = LocalStore::fileFor(m_folder, uid);
        Async::whenFinished(m_keys->read(keyName(uid)), this,
                            [file, total, done](const QFuture<std::optional<QString>> &read) {
                                std::optional<SecretKey> key;
                                if (!Async::failureOf(read) && read.result())
                                    key = SecretKey::fromKeychainText(*read.result());
                                QString error;
                                if (key && QFile::exists(file)) {
                                    if (auto store =
                                            LocalStore::open(file, std::move(*key), &error))
                                        *total += int(store->queuedWrites().size());
                                }
                                done();
                            });
    }
    return promise->future();
}

QFuture<void> VaultCache::forgetEverythingOnDevice()
{
    close();
    const QStringList uids = accountsOnDevice();
    // Every copy in the folder, also of accounts no longer listed.
    const QDir folder(m_folder);
    for (const QString &name : folder.entryList({QStringLiteral("account-*")}, QDir::Files))
        QFile::remove(folder.filePath(name));
    setAccountsOnDevice({});
    return removeSecretsOf(uids);
}

void VaultCache::forgetDocumentsAndClose()
{
    m_state->forget = true; // also for a store that is still opening
    // Nothing waits for the service: nothing of the account need stay here, not even its key.
    const bool nothingWaits =
        m_firestore && !m_uid.isEmpty() && m_firestore->pendingChangeCountOf(m_uid) == 0;
    const bool forgotten = m_firestore && m_firestore->forgetLocalDocuments();
    if (!forgotten && !m_state->opening)
        qCInfo(lcVaultCache, "no copy on this device to empty");
    close();
    if (forgotten && nothingWaits) {
        Async::observe(
            removeCopy(m_uid), this, [] {},
            [](const Error &error) {
                qCWarning(lcVaultCache, "the copy's key stays: %ls",
                          qUtf16Printable(error.message()));
            });
    }
}

QFuture<void> VaultCache::removeCopy(const QString &uid)
{
    for (const QString &part : LocalStore::filesOf(LocalStore::fileFor(m_folder, uid)))
        QFile::remove(part);
    QStringList accounts = accountsOnDevice();
    if (accounts.removeAll(uid) > 0)
        setAccountsOnDevice(accounts);
    return removeSecretsOf({uid});
}

void VaultCache::close()
{
    ++m_state->generation;
    // A store still opening keeps the writes held for it: they go into its queue once it is
    // there, and then it closes (see open()).
    if (m_firestore && !std::exchange(m_state->opening, false))
        m_firestore->detachLocalStore();
}

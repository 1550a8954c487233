#pragma once

#include "platform/secure_store.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class Firestore;

// The vault's copy on this device: the signed-in account's local store, sealed with a key of
// its own kept in the secure store, attached to the Firestore client while the vault is open.
// Closing (or destroying) it detaches the store, and the key leaves memory with it.
class VaultCache : public QObject
{
    Q_OBJECT
public:
    // Over the default application's client, the platform's secure store and the program's
    // data folder.
    explicit VaultCache(QObject *parent = nullptr);
    VaultCache(Firestore *firestore, std::shared_ptr<SecureStore> keys, QString folder,
               QObject *parent = nullptr);
    ~VaultCache() override;

    // Opens account `uid`'s store, making its key the first time. Completes once the store is
    // attached (or, closed meanwhile, once it has taken the writes held for it and closed again);
    // fails with why it could not be (the vault then works from memory only).
    QFuture<void> open(const QString &uid);
    // At a sign-out: the copy's documents go, its queued writes stay (sealed) for the account's
    // next sign-in here. Then closed. With no write waiting, the copy's file and its key go too.
    void forgetDocumentsAndClose();
    // Detaches the store. One still opening is attached once its key is here, so that the
    // writes held for it are queued in it, and then detached at once.
    void close();

    // The secure store's name for the key of account `uid`'s copy.
    static QString keyName(const QString &uid);
    // Where the generation the copy reached is kept, beside its key.
    static QString generationName(const QString &uid);

    // For the vault reset, which takes every account's copy off this device: how many changes
    // wait in them for the service (the copies that cannot be read count none), and then the
    // copies and their keys removed.
    QFuture<int> countQueuedOnDevice();
    QFuture<void> forgetEverythingOnDevice();

private:
    // The accounts with a copy here (their uids; no secret), kept with QSettings.
    static QStringList accountsOnDevice();
    static void setAccountsOnDevice(const QStringList &uids);
    // Takes account `uid`'s closed copy off this device: its files, its place in the list and
    // (the future) its key and generation.
    QFuture<void> removeCopy(const QString &uid);
    // The keys of the accounts' copies and the generations beside them.
    QFuture<void> removeSecretsOf(const QStringList &uids) const;

    // Shared with an open() under way, which may outlive this object.
    struct State
    {
        quint64 generation = 0; // an open() that ends after a newer open() is dropped
        bool opening = false;   // the latest open() has not ended
        bool closedWhileOpening = false;
        bool forget = false; // closed by forgetDocumentsAndClose()
    };

    QPointer<Firestore> m_firestore;
    std::shared_ptr<SecureStore> m_keys;
    QString m_folder;
    QString m_uid; // of the latest open()
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

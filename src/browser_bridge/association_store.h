#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

class SecureStore;

// A browser the person allowed to fill logins: the key it proves itself with, its name as it
// gave it, and when it was connected.
struct BrowserAssociation
{
    QString id;
    QString name;
    QByteArray key; // BoxSession::AssociationKeySize bytes
    QDateTime pairedAt;
};

// The connected browsers, kept whole in one record of the secure store (keys included: nowhere
// else), and in memory once read.
class AssociationStore : public QObject
{
    Q_OBJECT

public:
    static const QString RecordKey;

    explicit AssociationStore(std::shared_ptr<SecureStore> store, QObject *parent = nullptr);
    ~AssociationStore() override;

    // Completes once the list is in memory: read at the first call; a read that failed (a
    // locked keyring) is tried again at the next.
    QFuture<void> load();
    bool isLoaded() const { return m_loaded; }
    const QList<BrowserAssociation> &all() const { return m_associations; }
    const BrowserAssociation *find(const QString &id) const;

    // Keeps `association` (the list must be loaded); the memory lets it go again when the
    // store refuses it.
    QFuture<void> add(BrowserAssociation association);
    // Forgets the association with this id at once, and in the store.
    QFuture<void> remove(const QString &id);

signals:
    void changed();

private:
    QFuture<void> save();

    std::shared_ptr<SecureStore> m_store;
    QList<BrowserAssociation> m_associations;
    bool m_loaded = false;
    std::optional<QFuture<void>> m_loading;
};

#pragma once

#include "core/password_strength.h"
#include "models/password_entry.h"
#include "services/breach_check.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QMutex>
#include <memory>

// What the vault shows of one entry's password.
struct EntryHealth
{
    PasswordStrength::Band band = PasswordStrength::Band::Excellent;
    // How many entries hold this same password, this one included; 0 when no other does.
    int reusedIn = 0;
    // Times the password was seen in known breaches; -1 while not known (the check off, or
    // its answer not in yet).
    int breaches = -1;
    // What the breach check needs of the password, only when it is on: the SHA-1's prefix and
    // its suffix keyed under the cache's key, never the SHA-1 itself.
    BreachKey breach;

    bool isWeak() const { return PasswordStrength::isWeak(band); }
    bool operator==(const EntryHealth &) const = default;
};

struct HealthReport
{
    QHash<QString, EntryHealth> byId; // by entry id
    int weakCount = 0;
    int reusedCount = 0;
};

// The strength of passwords already scored, for the session. Its keys are keyed hashes (a
// random key of this cache's own) of the password and the entry's own words, never the
// password: a dump of memory shows no hash that could be looked up elsewhere. Safe to use from
// several threads.
class PasswordHealthCache
{
public:
    PasswordHealthCache();

    // The key under which two entries with the same password meet.
    QByteArray passwordKey(const QString &password) const;
    // A SHA-1 suffix under the same key (kept apart from the password keys): how the breach
    // check holds both a password's suffix and the suffixes of the service's answer.
    QByteArray keyedSuffix(QByteArrayView suffix) const;
    // The entry's band, scored once per password key and words.
    PasswordStrength::Band band(const PasswordEntry &entry, const QByteArray &passwordKey);
    qsizetype size() const;

private:
    const QByteArray m_key;
    mutable QMutex m_lock;
    QHash<QByteArray, PasswordStrength::Band> m_bands;
};

namespace PasswordHealth {

// The words of an entry that a password made from them should not get away with.
QStringList userWordsOf(const PasswordEntry &entry);

// Scores every entry (through the cache), counts the passwords shared between entries and,
// with `withBreachKeys`, adds each password's key for the breach check. An empty password is
// weak and never counted as reused.
HealthReport assess(const QList<PasswordEntry> &entries, PasswordHealthCache &cache,
                    bool withBreachKeys);

// The same on a worker thread; the cache must outlive it, hence shared.
QFuture<HealthReport> assessInBackground(const QList<PasswordEntry> &entries,
                                         std::shared_ptr<PasswordHealthCache> cache,
                                         bool withBreachKeys);

} // namespace PasswordHealth

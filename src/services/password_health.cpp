/*
 * Rates a list of entries for weak and reused passwords and, on request, prepares what a breach
 * check needs. assess() turns each password into a keyed hash, counts equal hashes, then asks the
 * cache for a band, which is computed only when password and words are new to it. The random key
 * is fixed when a cache is made, so hashes from two caches cannot be compared. Only the table of
 * bands changes later, and the mutex guards it.
 */
#include "services/password_health.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QByteArray randomKey()
{
    // Every byte is overwritten from the system's generator, so the array need not be cleared
    // first.
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    return key;
}

} // namespace

PasswordHealthCache::PasswordHealthCache() : m_key(randomKey()) {}

QByteArray PasswordHealthCache::passwordKey(const QString &password) const
{
    return QMessageAuthenticationCode::hash(password.toUtf8(), m_key, QCryptographicHash::Sha256);
}

QByteArray PasswordHealthCache::keyedSuffix(QByteArrayView suffix) const
{
    // A NUL cannot be typed into a password, so no suffix's input is a password's.
    QMessageAuthenticationCode mac(QCryptographicHash::Sha256, m_key);
    // The length is given because the label's NUL counts: 13 characters and the NUL make 14.
    mac.addData("breach suffix\0", 14);
    mac.addData(suffix.data(), suffix.size());
    return mac.result();
}

// `passwordKey` must be the one made from this entry's password, as the band is stored under it.
PasswordStrength::Band PasswordHealthCache::band(const PasswordEntry &entry,
                                                 const QByteArray &passwordKey)
{
    // The entry's texts change the score, so they are part of the key; the password is in it
    // only through its keyed hash. A NUL cannot be typed into a field, so no two inputs meet.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(passwordKey);
    // The separators keep "ab", "c" apart from "a", "bc".
    for (const QString *text : {&entry.siteName(), &entry.email(), &entry.nickName()}) {
        hash.addData(QByteArrayView("\0", 1));
        hash.addData(text->toUtf8());
    }
    const QByteArray key = hash.result();
    {
        QMutexLocker locker(&m_lock);
        if (const auto found = m_bands.constFind(key); found != m_bands.cend())
            return *found;
    }
    // Scored with the lock released, so other threads can use the cache meanwhile. Two threads may
    // score the same key; the later insert replaces the earlier.
    const PasswordStrength::Band band =
        PasswordStrength::evaluate(entry.password(), PasswordHealth::userWordsOf(entry));
    QMutexLocker locker(&m_lock);
    m_bands.insert(key, band);
    return band;
}

qsizetype PasswordHealthCache::size() const
{
    QMutexLocker locker(&m_lock);
    return m_bands.size();
}

namespace PasswordHealth {

QStringList userWordsOf(const PasswordEntry &entry)
{
    return PasswordStrength::entryWords(entry.siteName(), entry.email(), entry.nickName());
}

HealthReport assess(const QList<PasswordEntry> &entries, PasswordHealthCache &cache,
                    bool withBreachKeys)
{
    const BreachCheck::SuffixKeyer keyed = [&cache](QByteArrayView suffix) {
        return cache.keyedSuffix(suffix);
    };
    HealthReport report;
    report.byId.reserve(entries.size());
    QList<QByteArray> keys;
    keys.reserve(entries.size());
    QHash<QByteArray, int> uses;
    // Uses are counted in a pass of their own, since an entry's number is known only after the
    // last one. Passwords "a", "a", "b" give reusedIn 2, 2, 0 and a reusedCount of 2: entries are
    // counted, not distinct passwords.
    for (const PasswordEntry &entry : entries) {
        keys << cache.passwordKey(entry.password());
        if (!entry.password().isEmpty())
            ++uses[keys.last()];
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PasswordEntry &entry = entries.at(i);
        EntryHealth health;
        health.band = cache.band(entry, keys.at(i));
        const int sharing = entry.password().isEmpty() ? 0 : uses.value(keys.at(i));
        health.reusedIn = sharing > 1 ? sharing : 0;
        // Only the key is filled in; `breaches` keeps its -1.
        if (withBreachKeys)
            health.breach = BreachCheck::keyOf(entry.password(), keyed);
        report.weakCount += health.isWeak() ? 1 : 0;
        report.reusedCount += health.reusedIn > 0 ? 1 : 0;
        report.byId.insert(entry.id(), health);
    }
    return report;
}

QFuture<HealthReport> assessInBackground(const QList<PasswordEntry> &entries,
                                         std::shared_ptr<PasswordHealthCache> cache,
                                         bool withBreachKeys)
{
    // The lambda holds its own list and a share of the cache, so the caller may let go of both.
    return QtConcurrent::run(
        [entries, cache, withBreachKeys] { return assess(entries, *cache, withBreachKeys); });
}

} // namespace PasswordHealth

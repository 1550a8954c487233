#include "services/password_health.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

namespace {

QByteArray randomKey()
{
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(key.begin(), key.end());
    return key;
}

} // namespace

PasswordHealthCache::PasswordHealthCache() : m_key(randomKey()) {}

QByteArray PasswordHealthCache::keyed(const QByteArray &data) const
{
    return QMessageAuthenticationCode::hash(data, m_key, QCryptographicHash::Sha256);
}

QByteArray PasswordHealthCache::passwordKey(const QString &password) const
{
    return keyed(password.toUtf8());
}

PasswordStrength::Band PasswordHealthCache::band(const PasswordEntry &entry)
{
    const QStringList words = PasswordHealth::userWordsOf(entry);
    // The words change the score, so they are part of the key; the NUL cannot occur in a
    // text typed into a field, so no two inputs give the same bytes.
    QByteArray input = entry.password().toUtf8();
    for (const QString &word : words)
        input += '\0' + word.toUtf8();
    const QByteArray key = keyed(input);
    std::fill(input.begin(), input.end(), '\0');
    {
        QMutexLocker locker(&m_lock);
        if (const auto found = m_bands.constFind(key); found != m_bands.cend())
            return *found;
    }
    const PasswordStrength::Band band = PasswordStrength::evaluate(entry.password(), words);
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
    return PasswordStrength::userWords({entry.siteName(), entry.email(), entry.nickName()});
}

HealthReport assess(const QList<PasswordEntry> &entries, PasswordHealthCache &cache, bool withSha1)
{
    HealthReport report;
    report.byId.reserve(entries.size());
    QList<QByteArray> keys;
    keys.reserve(entries.size());
    QHash<QByteArray, int> uses;
    for (const PasswordEntry &entry : entries) {
        const QByteArray key =
            entry.password().isEmpty() ? QByteArray() : cache.passwordKey(entry.password());
        keys << key;
        if (!key.isEmpty())
            ++uses[key];
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const PasswordEntry &entry = entries.at(i);
        EntryHealth health;
        health.band = cache.band(entry);
        const int sharing = keys.at(i).isEmpty() ? 0 : uses.value(keys.at(i));
        health.reusedIn = sharing > 1 ? sharing : 0;
        if (withSha1 && !entry.password().isEmpty()) {
            health.sha1 =
                QCryptographicHash::hash(entry.password().toUtf8(), QCryptographicHash::Sha1)
                    .toHex()
                    .toUpper();
        }
        report.weakCount += health.isWeak() ? 1 : 0;
        report.reusedCount += health.reusedIn > 0 ? 1 : 0;
        report.byId.insert(entry.id(), health);
    }
    return report;
}

QFuture<HealthReport> assessInBackground(const QList<PasswordEntry> &entries,
                                         std::shared_ptr<PasswordHealthCache> cache, bool withSha1)
{
    return QtConcurrent::run(
        [entries, cache, withSha1] { return assess(entries, *cache, withSha1); });
}

QString weakText()
{
    return QStringLiteral("Weak password");
}

QString reusedText(int entries)
{
    return QStringLiteral("Reused in %1 entries").arg(entries);
}

QString breachText(int breaches)
{
    return breaches == 1 ? QStringLiteral("Found in 1 breach")
                         : QStringLiteral("Found in %1 breaches").arg(breaches);
}

} // namespace PasswordHealth

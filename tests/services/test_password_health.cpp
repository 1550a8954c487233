// The vault's health: weak and reused passwords counted across entries, scored once per
// password through a cache whose keys are not the passwords.

#include "services/password_health.h"

#include <QCryptographicHash>
#include <QTest>

namespace {

PasswordEntry entry(const QString &id, const QString &siteName, const QString &password)
{
    return PasswordEntry(id, siteName, "", "zoe@example.com", "", "", password, false, "");
}

} // namespace

class TestPasswordHealth : public QObject
{
    Q_OBJECT

private slots:
    void countsReusedAndWeakAcrossEntries();
    void sitesOwnNameMakesItsPasswordWeak();
    void cacheScoresEachPasswordOnceAndKeysAreNotThePassword();
    void breachKeyOnlyWhenAskedAndNeverThePlainSha1();
    void backgroundGivesTheSameReport();
};

void TestPasswordHealth::countsReusedAndWeakAcrossEntries()
{
    const QString shared = QStringLiteral("rT7#kq2!Vx9$Lm3@");
    PasswordHealthCache cache;
    const HealthReport report = PasswordHealth::assess(
        {entry("1", "GitHub", shared), entry("2", "Bank", shared), entry("3", "Mail", shared),
         entry("4", "Shop", "password"), entry("5", "Forum", "e8Hq!2mZ#9vR$kT4pW&7"),
         entry("6", "Old", ""), entry("7", "Older", ""),
         // Another case is another password.
         entry("8", "Case", "RT7#KQ2!VX9$LM3@")},
        cache, false);
    QCOMPARE(report.byId.size(), 8);
    for (const QString id : {"1", "2", "3"}) {
        QCOMPARE(report.byId.value(id).reusedIn, 3);
        QVERIFY(!report.byId.value(id).isWeak());
    }
    QCOMPARE(report.byId.value("4").reusedIn, 0);
    QVERIFY(report.byId.value("4").isWeak());
    QCOMPARE(report.byId.value("5").band, PasswordStrength::Band::Excellent);
    QCOMPARE(report.byId.value("5").reusedIn, 0);
    // Empty passwords are weak, but two of them are not one password reused.
    QVERIFY(report.byId.value("6").isWeak());
    QCOMPARE(report.byId.value("6").reusedIn, 0);
    QCOMPARE(report.byId.value("7").reusedIn, 0);
    QCOMPARE(report.byId.value("8").reusedIn, 0);
    QCOMPARE(report.weakCount, 3);
    QCOMPARE(report.reusedCount, 3);
    QCOMPARE(report.byId.value("1").breaches, -1);
}

void TestPasswordHealth::sitesOwnNameMakesItsPasswordWeak()
{
    PasswordHealthCache cache;
    const HealthReport report = PasswordHealth::assess(
        {entry("1", "OstrelBank", "Ostrelbank2024"), entry("2", "GitHub", "Ostrelbank2024")}, cache,
        false);
    QCOMPARE(report.byId.value("1").band, PasswordStrength::Band::Poor);
    QCOMPARE(report.byId.value("2").band, PasswordStrength::Band::Weak);
    QCOMPARE(report.byId.value("1").reusedIn, 2);
}

void TestPasswordHealth::cacheScoresEachPasswordOnceAndKeysAreNotThePassword()
{
    PasswordHealthCache cache;
    QList<PasswordEntry> entries;
    for (int i = 0; i < 50; ++i)
        entries << entry(QString::number(i), "Site", "pw-" + QString::number(i % 5));
    PasswordHealth::assess(entries, cache, false);
    QCOMPARE(cache.size(), 5); // one per password and words, not per entry
    PasswordHealth::assess(entries, cache, false);
    QCOMPARE(cache.size(), 5);
    // Other words are another score.
    PasswordHealth::assess({entry("x", "Other", "pw-0")}, cache, false);
    QCOMPARE(cache.size(), 6);

    // Keyed per cache: neither the password, nor its plain hash, nor another session's key.
    const QString password = QStringLiteral("pw-0");
    const QByteArray key = cache.passwordKey(password);
    QCOMPARE(key, cache.passwordKey(password));
    QVERIFY(!key.contains(password.toUtf8()));
    QVERIFY(key != QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256));
    QVERIFY(key != PasswordHealthCache().passwordKey(password));
}

// What the breach check needs, only with the check on: the SHA-1's prefix and its suffix under
// the session's key. No record holds a password's SHA-1, whole or past the prefix, in hex of
// either case or raw: a dump of memory gives nothing to look up elsewhere.
void TestPasswordHealth::breachKeyOnlyWhenAskedAndNeverThePlainSha1()
{
    PasswordHealthCache cache;
    const QList<PasswordEntry> entries{entry("1", "Site", "password"), entry("2", "Site", ""),
                                       entry("3", "Other", "correct horse battery staple")};
    QVERIFY(PasswordHealth::assess(entries, cache, false).byId.value("1").breach.isEmpty());
    const HealthReport report = PasswordHealth::assess(entries, cache, true);
    const BreachKey key = report.byId.value("1").breach;
    QCOMPARE(key.prefix, QByteArray("5BAA6")); // of 5BAA61E4C9B93F3F0682250B6CF8331B7EE68FD8
    QCOMPARE(key.keyedSuffix, cache.keyedSuffix("1E4C9B93F3F0682250B6CF8331B7EE68FD8"));
    QVERIFY(key.keyedSuffix != PasswordHealthCache().keyedSuffix(
                                   "1E4C9B93F3F0682250B6CF8331B7EE68FD8")); // a session's own
    QVERIFY(report.byId.value("2").breach.isEmpty());                       // nothing to check

    for (const PasswordEntry &e : entries) {
        if (e.password().isEmpty())
            continue;
        const QByteArray raw =
            QCryptographicHash::hash(e.password().toUtf8(), QCryptographicHash::Sha1);
        const QByteArray suffix = raw.toHex().toUpper().mid(5);
        for (const EntryHealth &health : report.byId) {
            const QByteArray held = health.breach.prefix + health.breach.keyedSuffix;
            QVERIFY(!held.contains(raw));
            QVERIFY(!held.toUpper().contains(suffix));
        }
    }
}

void TestPasswordHealth::backgroundGivesTheSameReport()
{
    auto cache = std::make_shared<PasswordHealthCache>();
    QList<PasswordEntry> entries;
    for (int i = 0; i < 200; ++i)
        entries << entry(QString::number(i), "Site " + QString::number(i % 7),
                         "secret-" + QString::number(i % 40));
    QFuture<HealthReport> future = PasswordHealth::assessInBackground(entries, cache, true);
    future.waitForFinished();
    const HealthReport inBackground = future.result();
    // The breach keys are the session's: the same under its cache. A fresh cache scores alike.
    QCOMPARE(inBackground.byId, PasswordHealth::assess(entries, *cache, true).byId);
    HealthReport unkeyed = inBackground;
    for (EntryHealth &health : unkeyed.byId)
        health.breach = {};
    PasswordHealthCache fresh;
    QCOMPARE(unkeyed.byId, PasswordHealth::assess(entries, fresh, false).byId);
    QCOMPARE(inBackground.reusedCount, 200);
    QCOMPARE(inBackground.byId.value("0").reusedIn, 5);
}

QTEST_GUILESS_MAIN(TestPasswordHealth)
#include "test_password_health.moc"

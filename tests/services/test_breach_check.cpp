// The breach check against a local stand-in of the range service: what it counts, what it
// sends (the five-character prefix and nothing else) and how it fails.

#include "services/breach_check.h"
#include "services/password_health.h"
#include "support/range_stand_in.h"

#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

namespace {

QByteArray sha1(const QByteArray &password)
{
    return QCryptographicHash::hash(password, QCryptographicHash::Sha1).toHex().toUpper();
}

const QByteArray PasswordSha1 = sha1("password"); // 5BAA61E4...

// The session's key, as the vault's health keeps it.
const PasswordHealthCache &session()
{
    static const PasswordHealthCache cache;
    return cache;
}

BreachCheck::SuffixKeyer keyed()
{
    return [](QByteArrayView suffix) { return session().keyedSuffix(suffix); };
}

// What the check is told of a password with this SHA-1.
BreachKey key(const QByteArray &sha1)
{
    return {sha1.left(5), session().keyedSuffix(QByteArrayView(sha1).sliced(5))};
}

QList<QByteArray> prefixes(const QList<QByteArray> &sha1s)
{
    QList<QByteArray> prefixes;
    for (const QByteArray &sha1 : sha1s)
        prefixes << sha1.left(5);
    return prefixes;
}
// A range as the service pads it: real suffixes and suffixes of count 0, CRLF line ends.
QByteArray rangeFor(const QByteArray &hash, int count)
{
    return "0018A45C4D1DEF81644B54AB7F969B88D65:1\r\n" + hash.mid(5) + ":" +
           QByteArray::number(count) + "\r\n" + "00D4F6E8FA6EECAD2A3AA415EEC418D38EC:0\r\n" +
           "011053FD0102E94D6AE2F8B83D76FAF94F6:13";
}

// `range` padded with count-0 lines to exactly `size` bytes (or past it by less than a line).
QByteArray paddedTo(QByteArray range, qint64 size)
{
    const QByteArray padding = "\r\n00D4F6E8FA6EECAD2A3AA415EEC418D38EC:0";
    while (range.size() + padding.size() <= size)
        range += padding;
    if (range.size() < size)
        range += QByteArray(size - range.size(), '\n');
    return range;
}

} // namespace

class TestBreachCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void foundNotFoundAndPadding();
    void onlyThePrefixLeavesAndEachPrefixOnce();
    void failuresAreToldOnceAndNeverAsBreaches_data();
    void failuresAreToldOnceAndNeverAsBreaches();
    void aTimeoutOfTenSecondsByDefault();
    void aReplyAsLongAsTheCapIsRead();

private:
    std::unique_ptr<RangeStandIn> m_standIn;
};

void TestBreachCheck::init()
{
    m_standIn = std::make_unique<RangeStandIn>();
    QVERIFY(m_standIn->listen());
    BreachCheck::setDefaultRangeUrl(m_standIn->url());
}

void TestBreachCheck::foundNotFoundAndPadding()
{
    m_standIn->ranges.insert("5BAA6", rangeFor(PasswordSha1, 10434004));
    BreachCheck check(keyed());
    QSignalSpy answered(&check, &BreachCheck::answered);
    QSignalSpy failed(&check, &BreachCheck::failed);
    QCOMPARE(check.count(key(PasswordSha1)), std::nullopt);
    check.check(prefixes({PasswordSha1}));
    QVERIFY(answered.wait());
    QCOMPARE(answered.first().first().toByteArray(), QByteArray("5BAA6"));
    QCOMPARE(check.count(key(PasswordSha1)), 10434004);
    QCOMPARE(check.count(BreachCheck::keyOf("password", keyed())), 10434004);
    // Same prefix, a suffix not listed: not found.
    QCOMPARE(check.count(key("5BAA6" + QByteArray(35, 'F'))), 0);
    // Listed as padding (count 0): not found either.
    QCOMPARE(check.count(key("5BAA6" + QByteArray("00D4F6E8FA6EECAD2A3AA415EEC418D38EC"))), 0);
    QCOMPARE(check.count(key("5BAA6" + QByteArray("011053FD0102E94D6AE2F8B83D76FAF94F6"))), 13);
    // Another prefix is not known.
    QCOMPARE(check.count(key(sha1("another"))), std::nullopt);
    QVERIFY(failed.isEmpty());
}

void TestBreachCheck::onlyThePrefixLeavesAndEachPrefixOnce()
{
    const QByteArray other = sha1("correct horse battery staple");
    m_standIn->ranges.insert("5BAA6", rangeFor(PasswordSha1, 3));
    m_standIn->ranges.insert(QString::fromLatin1(other.left(5)), rangeFor(other, 7));
    BreachCheck check(keyed());
    QSignalSpy answered(&check, &BreachCheck::answered);
    check.check(prefixes({PasswordSha1, other, PasswordSha1}));
    QTRY_COMPARE(answered.size(), 2);
    QCOMPARE(check.count(key(other)), 7);

    QCOMPARE(m_standIn->requests.size(), 2);
    QStringList paths;
    for (const RangeStandIn::Request &request : m_standIn->requests) {
        paths << request.url.path();
        QVERIFY(request.url.query().isEmpty());
        QVERIFY(request.body.isEmpty());
        QCOMPARE(request.header("Add-Padding"), QByteArray("true"));
        QVERIFY(request.header("User-Agent").startsWith("Ostrel-Password-Manager-Cloud/"));
        // Neither password nor any part of either hash past the prefix went out.
        for (const QByteArray &hash : {PasswordSha1, other}) {
            QVERIFY(!request.whole().toUpper().contains(hash.mid(5, 8)));
            QVERIFY(!request.whole().toUpper().contains(hash.right(8)));
        }
        QVERIFY(!request.whole().contains("password"));
    }
    paths.sort();
    QStringList expected{"/range/5BAA6", "/range/" + QString::fromLatin1(other.left(5))};
    expected.sort();
    QCOMPARE(paths, expected);

    // Known prefixes are answered from memory for the session.
    check.check(prefixes({PasswordSha1, other}));
    QTest::qWait(200);
    QCOMPARE(m_standIn->requests.size(), 2);
    QCOMPARE(answered.size(), 2);
}

void TestBreachCheck::failuresAreToldOnceAndNeverAsBreaches_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("note");
    QTest::newRow("429") << "429"
                         << "Breach check unavailable: too many requests, try again later";
    QTest::newRow("server error") << "503"
                                  << "Breach check unavailable: the service answered 503";
    QTest::newRow("timeout") << "silent"
                             << "Breach check unavailable: no answer within 0.3 s";
    QTest::newRow("no network") << "closed"
                                << "Breach check unavailable: ";
    QTest::newRow("a reply past the cap")
        << "huge"
        << "Breach check unavailable: the answer was larger than 2 MB";
}

void TestBreachCheck::failuresAreToldOnceAndNeverAsBreaches()
{
    QFETCH(QString, kind);
    QFETCH(QString, note);
    QTcpServer silent; // takes the connection and never answers
    if (kind == "silent") {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        BreachCheck::setDefaultRangeUrl(
            QUrl(QStringLiteral("http://127.0.0.1:%1/range").arg(silent.serverPort())));
    } else if (kind == "closed") {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        const quint16 port = silent.serverPort();
        silent.close();
        BreachCheck::setDefaultRangeUrl(
            QUrl(QStringLiteral("http://127.0.0.1:%1/range").arg(port)));
    } else if (kind == "huge") {
        // Every prefix answered with a readable range a byte too long, the password in it.
        for (const QByteArray &hash : {PasswordSha1, sha1("another"), sha1("a third")}) {
            m_standIn->ranges.insert(QString::fromLatin1(hash.left(5)),
                                     paddedTo(rangeFor(hash, 3), BreachCheck::MaxReplyBytes + 1));
        }
    } else {
        m_standIn->status = kind.toInt();
        m_standIn->ranges.insert("5BAA6", rangeFor(PasswordSha1, 3));
    }
    BreachCheck check(keyed());
    check.setTimeout(std::chrono::milliseconds(300));
    QSignalSpy answered(&check, &BreachCheck::answered);
    QSignalSpy failed(&check, &BreachCheck::failed);
    check.check(prefixes({PasswordSha1, sha1("another"), sha1("a third")}));
    QVERIFY(failed.wait(5000));
    QVERIFY2(failed.first().first().toString().startsWith(note),
             qPrintable(failed.first().first().toString()));
    QTest::qWait(kind == "silent" ? 900 : 300); // the other prefixes fail too
    QCOMPARE(failed.size(), 1);
    QVERIFY(answered.isEmpty());
    QCOMPARE(check.count(key(PasswordSha1)), std::nullopt);

    // A failure is not kept: a later check asks again, and an answer then counts.
    if (kind == "429") {
        m_standIn->status = 200;
        const qsizetype before = m_standIn->requests.size();
        check.check(prefixes({PasswordSha1}));
        QVERIFY(answered.wait());
        QCOMPARE(m_standIn->requests.size(), before + 1);
        QCOMPARE(check.count(key(PasswordSha1)), 3);
    }
}

void TestBreachCheck::aTimeoutOfTenSecondsByDefault()
{
    QCOMPARE(std::chrono::milliseconds(BreachCheck::DefaultTimeout).count(), 10000);
    QCOMPARE(BreachCheck(keyed()).timeout(), std::chrono::milliseconds(10000));
}

void TestBreachCheck::aReplyAsLongAsTheCapIsRead()
{
    m_standIn->ranges.insert("5BAA6",
                             paddedTo(rangeFor(PasswordSha1, 3), BreachCheck::MaxReplyBytes));
    BreachCheck check(keyed());
    QSignalSpy answered(&check, &BreachCheck::answered);
    QSignalSpy failed(&check, &BreachCheck::failed);
    check.check(prefixes({PasswordSha1}));
    QVERIFY(answered.wait());
    QCOMPARE(check.count(key(PasswordSha1)), 3);
    QVERIFY(failed.isEmpty());
}

QTEST_GUILESS_MAIN(TestBreachCheck)
#include "test_breach_check.moc"

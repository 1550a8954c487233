// Sealing at rest with real libsodium: a value opens only with its key at its place, and any
// change to it is found.

#include "core/sealed_box.h"

#include <QTest>

namespace {

// Passed to `seal` and `open` along with the key. It is the place in nearly every row, so a row
// that needs a wrong one must spell out its own.
const QByteArray Place = QByteArrayLiteral("documents/users/u/passwords/p1");

// One key for the whole run, as a store holds one.
const SecretKey &theKey()
{
    // Generated on first use and then kept. The `_data` functions seal with it and the test
    // functions open later, so a key made anew on each call would fail every round trip.
    static const SecretKey key = SecretKey::generate();
    return key;
}

} // namespace

// Each test with a `_data` partner runs once per row. `roundTrip` seals and opens within the row,
// while `changedValuesFail` gets a value its data function has sealed and perhaps damaged, and
// must see it refused. The last tests cover fresh nonces, the text form of a key, and derived keys
// with their hashes.
class TestSealedBox : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void changedValuesFail_data();
    void changedValuesFail();
    void everySealingHasItsOwnNonce();
    void keychainText_data();
    void keychainText();
    void derivedKeysAndHashes();
};

void TestSealedBox::roundTrip_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("place");

    QTest::newRow("empty value") << QByteArray() << Place;
    QTest::newRow("empty place") << QByteArray("hunter2") << QByteArray();
    // The length is given because the first byte is zero: measured as a C string, this literal
    // would be empty.
    QTest::newRow("zeros and high bytes") << QByteArray("\0\xff\0\x80", 4) << Place;
    QTest::newRow("1 MiB") << QByteArray(1 << 20, 'x') << Place;
}

void TestSealedBox::roundTrip()
{
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, place);

    const QByteArray sealed = SealedBox::seal(theKey(), plain, place);
    QCOMPARE(sealed.size(), plain.size() + SealedBox::Overhead);
    // `first(4)` needs at least four bytes, so the empty value skips this check.
    if (plain.size() >= 4)
        QVERIFY(!sealed.contains(plain.first(4)));
    const std::optional<QByteArray> opened = SealedBox::open(theKey(), sealed, place);
    QVERIFY(opened);
    QCOMPARE(*opened, plain);
}

void TestSealedBox::changedValuesFail_data()
{
    QTest::addColumn<QByteArray>("sealed");
    QTest::addColumn<QByteArray>("place");
    QTest::addColumn<bool>("otherKey");

    const QByteArray plain = QByteArrayLiteral("correct horse battery staple");
    const QByteArray sealed = SealedBox::seal(theKey(), plain, Place);
    // Works on a copy, so `sealed` stays intact for the other rows. XOR with 0x01 changes the byte
    // whatever it held, so no row can pass an unchanged value by chance.
    auto flipped = [&](qsizetype at) {
        QByteArray changed = sealed;
        changed[at] = char(changed.at(at) ^ 0x01);
        return changed;
    };
    // A sealed value is laid out as nonce, ciphertext, tag. The plain text has 28 bytes, so
    // `cipherStart + 3` falls well inside the ciphertext.
    const qsizetype cipherStart = SealedBox::NonceSize;
    const qsizetype tagStart = sealed.size() - SealedBox::TagSize;

    QTest::newRow("bit flipped in the nonce") << flipped(0) << Place << false;
    QTest::newRow("bit flipped in the ciphertext") << flipped(cipherStart + 3) << Place << false;
    QTest::newRow("bit flipped in the tag") << flipped(sealed.size() - 1) << Place << false;
    QTest::newRow("last byte cut") << sealed.chopped(1) << Place << false;
    QTest::newRow("tag cut off") << sealed.first(tagStart) << Place << false;
    // One byte less than the sealing of an empty value, which is the shortest that can open.
    QTest::newRow("shorter than nonce and tag")
        << sealed.first(SealedBox::Overhead - 1) << Place << false;
    QTest::newRow("nothing") << QByteArray() << Place << false;
    QTest::newRow("byte appended") << sealed + 'x' << Place << false;
    // The sealed bytes are untouched from here on; only the key or the place is wrong.
    QTest::newRow("another key") << sealed << Place << true;
    QTest::newRow("another place")
        << sealed << QByteArray("documents/users/u/passwords/p2") << false;
    QTest::newRow("place with a byte more") << sealed << Place + '/' << false;
    // An empty place is a place like others, not a wildcard that matches what was sealed
    // elsewhere.
    QTest::newRow("no place") << sealed << QByteArray() << false;
}

void TestSealedBox::changedValuesFail()
{
    QFETCH(QByteArray, sealed);
    QFETCH(QByteArray, place);
    QFETCH(bool, otherKey);

    const SecretKey other = SecretKey::generate();
    QVERIFY(!SealedBox::open(otherKey ? other : theKey(), sealed, place));
}

void TestSealedBox::everySealingHasItsOwnNonce()
{
    const QByteArray plain = QByteArrayLiteral("same value");
    const QByteArray first = SealedBox::seal(theKey(), plain, Place);
    const QByteArray second = SealedBox::seal(theKey(), plain, Place);
    QVERIFY(first.first(SealedBox::NonceSize) != second.first(SealedBox::NonceSize));
    // Past the nonce come ciphertext and tag. They must differ too, which shows that the nonce
    // really enters the encryption and is not merely stored in front.
    QVERIFY(first.sliced(SealedBox::NonceSize) != second.sliced(SealedBox::NonceSize));
    // The fallback text turns a failed opening into a readable mismatch instead of a read from an
    // empty optional.
    QCOMPARE(SealedBox::open(theKey(), second, Place).value_or("<does not open>"), plain);
}

void TestSealedBox::keychainText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isKey");

    QTest::newRow("a key's own text") << theKey().toKeychainText() << true;
    QTest::newRow("empty") << QString() << false;
    // 31, 32 and 33 bytes all take 44 characters in padded base64, so the length of the text
    // cannot tell them apart; the decoded size has to be checked.
    QTest::newRow("31 bytes") << QString::fromLatin1(QByteArray(31, 'k').toBase64()) << false;
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'k').toBase64()) << false;
    QTest::newRow("not base64") << QStringLiteral("%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%")
                                << false;
    QTest::newRow("non-Latin-1") << QStringLiteral("ключ") << false;
}

void TestSealedBox::keychainText()
{
    QFETCH(QString, text);
    QFETCH(bool, isKey);

    const std::optional<SecretKey> key = SecretKey::fromKeychainText(text);
    QCOMPARE(key.has_value(), isKey);
    if (!key)
        return;
    // The same key: what one seals the other opens.
    const QByteArray sealed = SealedBox::seal(theKey(), "vault", Place);
    // `theKey()` seals and the key read from text opens, so a key that was parsed but altered
    // would fail here.
    QCOMPARE(SealedBox::open(*key, sealed, Place).value_or("<does not open>"), QByteArray("vault"));
    QCOMPARE(key->toKeychainText(), text);
}

void TestSealedBox::derivedKeysAndHashes()
{
    // `first` and `again` are derived separately from the same inputs, so their agreement shows
    // that derivation is repeatable. The other two change just the number or just the context.
    const SecretKey first = theKey().derive(1, "ostrelLS");
    const SecretKey again = theKey().derive(1, "ostrelLS");
    const SecretKey second = theKey().derive(2, "ostrelLS");
    const SecretKey otherContext = theKey().derive(1, "otherctx");

    const QByteArray sealed = SealedBox::seal(first, "vault", Place);
    QCOMPARE(SealedBox::open(again, sealed, Place).value_or("<does not open>"),
             QByteArray("vault"));
    QVERIFY(!SealedBox::open(second, sealed, Place));
    QVERIFY(!SealedBox::open(otherContext, sealed, Place));
    // The parent key does not open what its derived key sealed.
    QVERIFY(!SealedBox::open(theKey(), sealed, Place));

    const QByteArray hash = SealedBox::keyedHash(first, "users/u/passwords");
    QCOMPARE(hash.size(), 16);
    QCOMPARE(SealedBox::keyedHash(again, "users/u/passwords"), hash);
    QVERIFY(SealedBox::keyedHash(second, "users/u/passwords") != hash);
    // Same length and only the last letter differs, so the hash must depend on the whole text.
    QVERIFY(SealedBox::keyedHash(first, "users/u/passwordz") != hash);
}

QTEST_GUILESS_MAIN(TestSealedBox)
#include "test_sealed_box.moc"

// Time-based one-time codes: the published test vectors, the forms a secret is pasted in, and
// Google Authenticator's export.

#include "core/one_time_code.h"

#include <QTest>

using namespace std::chrono_literals;
using Algorithm = OneTimeCode::Algorithm;

namespace {

// RFC 6238's seeds: the ASCII digits repeated to the hash's own length.
QByteArray seedFor(Algorithm algorithm)
{
    // These are the digest lengths in bytes of the three hashes. A different seed length would
    // still yield codes, but not the published ones.
    const int size = algorithm == Algorithm::Sha1 ? 20 : algorithm == Algorithm::Sha256 ? 32 : 64;
    QByteArray seed;
    // Adds ten digits a round and overshoots where the size is no multiple of ten: for Sha256 four
    // rounds make 40 bytes, which left() cuts to 32. For Sha1 two rounds give exactly 20.
    while (seed.size() < size)
        seed += "1234567890";
    return seed.left(size);
}

// An export made for this test: protoc --encode=MigrationPayload with Google's message layout,
// holding a SHA-1 six-digit code of "Example Bank", a counter-based one (left out) and a
// SHA-256 eight-digit one without an issuer.
const QString Migration = QStringLiteral(
    "otpauth-migration://offline?data="
    "CkgKFDEyMzQ1Njc4OTAxMjM0NTY3ODkwEhxFeGFtcGxlIEJhbms6YWRhQGV4YW1wbGUuY29tGgxFeGFtcGxlIEJhbmsg"
    "ASgBMAIKIgoKYWJjZGVmZ2hpahIHY291bnRlchoDT2xkIAEoATABOAUKLwogMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0"
    "NTY3ODkwMTISBWdyYWNlIAIoAjACEAEYASgq");

} // namespace

// QtTest calls each private slot by name. A slot with a _data partner runs once per row of the
// table that partner builds, and QFETCH reads a column by the name and type given to addColumn, so
// both must agree in the two slots.
class TestOneTimeCode : public QObject
{
    Q_OBJECT

private slots:
    void rfc4226();
    void rfc6238_data();
    void rfc6238();
    void periodBoundary();
    void base32_data();
    void base32();
    void pasted_data();
    void pasted();
    void uriReadsBackTheSame();
    void authenticatorExport();
    void malformedExports_data();
    void malformedExports();
};

void TestOneTimeCode::rfc4226()
{
    // The position in the list is the counter, so the order matters: counter 1 gives "287082".
    const QStringList expected = {"755224", "287082", "359152", "969429", "338314",
                                  "254676", "287922", "162583", "399871", "520489"};
    for (int counter = 0; counter < expected.size(); ++counter)
        QCOMPARE(OneTimeCode::hotp("12345678901234567890", quint64(counter), 6), expected[counter]);
}

void TestOneTimeCode::rfc6238_data()
{
    QTest::addColumn<qint64>("time");
    QTest::addColumn<Algorithm>("algorithm");
    QTest::addColumn<QString>("code");
    // One line per time, with the SHA1, SHA256 and SHA512 codes in that order, which becomes three
    // test rows. "07081804" shows that a code is text that keeps its leading zero, and 20000000000
    // does not fit in 32 bits, hence the qint64 column.
    const QList<std::tuple<qint64, const char *, const char *, const char *>> vectors = {
        {59, "94287082", "46119246", "90693936"},
        {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"},
        {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"},
        {20000000000, "65353130", "77737706", "47863826"},
    };
    for (const auto &[time, sha1, sha256, sha512] : vectors) {
        QTest::addRow("%lld SHA1", time) << time << Algorithm::Sha1 << sha1;
        QTest::addRow("%lld SHA256", time) << time << Algorithm::Sha256 << sha256;
        QTest::addRow("%lld SHA512", time) << time << Algorithm::Sha512 << sha512;
    }
}

// Each row gets the seed of its own hash length. The period is left at its default of 30 seconds,
// on which the vectors rest: time 59 falls in step 59 / 30 = 1.
void TestOneTimeCode::rfc6238()
{
    QFETCH(qint64, time);
    QFETCH(Algorithm, algorithm);
    QFETCH(QString, code);
    OneTimeCode totp;
    totp.secret = seedFor(algorithm);
    totp.algorithm = algorithm;
    // The vectors have eight digits. Shorter codes are the tail of the same number: "94287082" at
    // time 59 ends in "287082", the value rfc4226() expects for counter 1.
    totp.digits = 8;
    QCOMPARE(totp.codeAt(std::chrono::seconds(time)), code);
}

// The code changes exactly at a multiple of the period, and the countdown says when.
void TestOneTimeCode::periodBoundary()
{
    OneTimeCode totp;
    totp.secret = "12345678901234567890";
    QCOMPARE(totp.codeAt(29s), OneTimeCode::hotp(totp.secret, 0, 6));
    QCOMPARE(totp.codeAt(30s), OneTimeCode::hotp(totp.secret, 1, 6));
    // The countdown runs from the full period down to one second. At 30s a new code has just
    // begun, so 30s remain, not 0.
    QCOMPARE(totp.remainingAt(29s), 1s);
    QCOMPARE(totp.remainingAt(30s), 30s);
    QCOMPARE(totp.remainingAt(31s), 29s);
    // A second period shows that neither the step nor the countdown is fixed at 30. At 50s the
    // step that began at 45s is 5 seconds old, which leaves 40.
    totp.period = 45s;
    QCOMPARE(totp.codeAt(44s), OneTimeCode::hotp(totp.secret, 0, 6));
    QCOMPARE(totp.codeAt(45s), OneTimeCode::hotp(totp.secret, 1, 6));
    QCOMPARE(totp.remainingAt(50s), 40s);
}

void TestOneTimeCode::base32_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes"); // empty: refused
    // RFC 4648's own examples, then as people paste them.
    QTest::newRow("f") << "MY======" << QByteArray("f");
    // Eight characters of five bits make 40 bits, exactly five bytes, so this text has no padding.
    // "MY" above holds ten bits: one byte and two left over.
    QTest::newRow("fooba") << "MZXW6YTB" << QByteArray("fooba");
    QTest::newRow("foobar") << "MZXW6YTBOI======" << QByteArray("foobar");
    QTest::newRow("no padding") << "MZXW6YTBOI" << QByteArray("foobar");
    QTest::newRow("lower case, blanks") << "mzxw 6ytb oi" << QByteArray("foobar");
    // The digits of this alphabet are 2 to 7, so "1" is refused rather than skipped or read as a
    // similar letter.
    QTest::newRow("a letter outside") << "MZXW6YTB1" << QByteArray();
    // One byte takes two characters and two bytes take four, so three characters can't be the end
    // of a complete text.
    QTest::newRow("a length no bytes give") << "MZX" << QByteArray();
    // Padding may only close the text. Letters after it are refused, not decoded as a second
    // piece.
    QTest::newRow("text after padding") << "MY==MY" << QByteArray();
    QTest::newRow("empty") << "" << QByteArray();
    // Blanks are dropped before decoding, which leaves nothing here, and that counts as a refusal
    // just like the empty text.
    QTest::newRow("only blanks") << "   " << QByteArray();
    QTest::newRow("not ASCII") << "MZXW6YTBÖI" << QByteArray();
}

void TestOneTimeCode::base32()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    const std::optional<QByteArray> decoded = OneTimeCode::fromBase32(text);
    // A refusal becomes empty bytes here, which is why the table needs no separate column to say
    // whether a row is taken.
    QCOMPARE(decoded.value_or(QByteArray()), bytes);
    // Only rows with bytes can make the round trip. It compares bytes and not text, since
    // toBase32() need not repeat the case, blanks or padding of the row.
    if (!bytes.isEmpty())
        QCOMPARE(OneTimeCode::fromBase32(OneTimeCode::toBase32(bytes)), bytes);
}

void TestOneTimeCode::pasted_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("uri");   // the normalised form; empty when refused
    QTest::addColumn<QString>("error"); // empty when taken

    const QString secret = QStringLiteral("GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ"); // 1234567890 twice
    // Without an address there is no label, so nothing stands between "totp/" and the query. The
    // blanks go, the letters become capitals, and algorithm, digits and period are written out
    // with their defaults.
    QTest::newRow("bare Base32") << "gezd gnbv gy3t qojq gezd gnbv gy3t qojq"
                                 << "otpauth://totp/?secret=" + secret +
                                        "&algorithm=SHA1&digits=6&period=30"
                                 << "";
    // The label's part before the colon becomes the issuer and is then also written as a
    // parameter. The "@" in the account comes out percent-encoded.
    QTest::newRow("defaults") << "otpauth://totp/Example:ada@example.com?secret=" + secret
                              << "otpauth://totp/Example:ada%40example.com?secret=" + secret +
                                     "&issuer=Example&algorithm=SHA1&digits=6&period=30"
                              << "";
    // The label's colon splits issuer and account even when written as %3A. The label says "ACME
    // Co" and the parameter "ACME Corp": the parameter replaces the label's issuer in both places
    // of the result.
    QTest::newRow("issuer parameter wins, encoded label")
        << "otpauth://totp/ACME%20Co%3Ajohn.doe?secret=" + secret.toLower() +
               "&issuer=ACME%20Corp&algorithm=sha256&digits=8&period=60"
        << "otpauth://totp/ACME%20Corp:john.doe?secret=" + secret +
               "&issuer=ACME%20Corp&algorithm=SHA256&digits=8&period=60"
        << "";
    // Scheme and type are matched without regard to case, and blanks around the address are
    // ignored. With no issuer in label or parameter, the result has no issuer parameter either.
    QTest::newRow("account only, SHA512")
        << "  OTPAUTH://TOTP/grace?secret=" + secret + "&algorithm=SHA512  "
        << "otpauth://totp/grace?secret=" + secret + "&algorithm=SHA512&digits=6&period=30"
        << "";
    // The secret is valid here, so the refusal comes from the type alone.
    QTest::newRow("counter-based") << "otpauth://hotp/x?secret=" + secret + "&counter=1"
                                   << ""
                                   << "Only time-based codes (otpauth://totp/) are supported";
    QTest::newRow("no secret") << "otpauth://totp/x?issuer=y"
                               << ""
                               << "The address has no secret";
    QTest::newRow("secret not Base32") << "otpauth://totp/x?secret=0189"
                                       << ""
                                       << "The address's secret is not Base32 text";
    QTest::newRow("unknown algorithm") << "otpauth://totp/x?secret=" + secret + "&algorithm=MD5"
                                       << ""
                                       << "Unknown algorithm \"MD5\": SHA1, SHA256 or SHA512";
    QTest::newRow("seven digits") << "otpauth://totp/x?secret=" + secret + "&digits=7"
                                  << ""
                                  << "A code has 6 or 8 digits, not \"7\"";
    // Zero is the value just below the range, and the time step is found by dividing by the
    // period.
    QTest::newRow("period zero") << "otpauth://totp/x?secret=" + secret + "&period=0"
                                 << ""
                                 << "The period is a number of seconds from 1 to 86400";
    // Text that isn't an address is tried as Base32, and "!" has no place there. The message
    // therefore names both accepted forms.
    QTest::newRow("a password, not a secret")
        << "hunter2!"
        << ""
        << "Not a secret: paste an otpauth:// address or the secret's Base32 text (letters A to Z "
           "and digits 2 to 7)";
}

void TestOneTimeCode::pasted()
{
    QFETCH(QString, text);
    QFETCH(QString, uri);
    QFETCH(QString, error);
    QString said;
    const std::optional<OneTimeCode> code = OneTimeCode::fromText(text, &said);
    // The result and the message must agree: a code comes with an empty message, a refusal with
    // exactly the text of the row.
    QCOMPARE(code.has_value(), error.isEmpty());
    QCOMPARE(said, error);
    if (code)
        QCOMPARE(code->toUri(), uri);
}

// The stored form reads back as the same code, with a label that needs encoding.
void TestOneTimeCode::uriReadsBackTheSame()
{
    OneTimeCode code;
    // The length is passed because the first byte is zero, where a plain C string would end. Three
    // raw bytes, a blank and "secret" make the 10.
    code.secret = QByteArray("\x00\xff\x10 secret", 10);
    code.algorithm = Algorithm::Sha512;
    code.digits = 8;
    code.period = 15s;
    // Each of these characters could break the address if written raw: the colon would split the
    // label too early, "&" would end the issuer parameter and "?" would start the query.
    code.issuer = QStringLiteral("Zoë & Co: Bank?");
    code.account = QStringLiteral("ada+1@example.com");
    const std::optional<OneTimeCode> back = OneTimeCode::fromText(code.toUri());
    QVERIFY(back);
    QCOMPARE(*back, code);
}

void TestOneTimeCode::authenticatorExport()
{
    QString error;
    const std::optional<QList<OneTimeCode>> codes = OneTimeCode::fromMigration(Migration, &error);
    // A failure leaves the slot here, so the dereferences below are reached only with a list.
    QVERIFY2(codes, qPrintable(error));
    QCOMPARE(codes->size(), 2); // the counter-based one is left out
    const OneTimeCode &bank = codes->at(0);
    QCOMPARE(bank.issuer, "Example Bank");
    QCOMPARE(bank.account, "ada@example.com");
    QCOMPARE(bank.secret, "12345678901234567890");
    QCOMPARE(bank.algorithm, Algorithm::Sha1);
    QCOMPARE(bank.digits, 6);
    QCOMPARE(bank.period, 30s);
    QCOMPARE(bank.codeAt(59s), "287082"); // RFC 6238's first vector, six digits
    const OneTimeCode &grace = codes->at(1);
    QCOMPARE(grace.issuer, QString());
    QCOMPARE(grace.account, "grace");
    QCOMPARE(grace.algorithm, Algorithm::Sha256);
    QCOMPARE(grace.digits, 8);
    // The same code as the SHA256 row for time 59 in rfc6238_data(), so one comparison covers the
    // secret, the hash, the digits and the 30-second period together.
    QCOMPARE(grace.codeAt(59s), "46119246");
}

void TestOneTimeCode::malformedExports_data()
{
    QTest::addColumn<QString>("uri");
    QTest::addColumn<QString>("error");
    // Everything after the first "data=", so that a damaged export can be made from the good one.
    const QString data = Migration.section(QLatin1String("data="), 1);
    QTest::newRow("another scheme") << "otpauth://totp/x?secret=AB"
                                    << "Not an authenticator export "
                                       "(otpauth-migration://offline?data=…)";
    QTest::newRow("no data") << "otpauth-migration://offline?x=1"
                             << "The export's data cannot be read";
    QTest::newRow("not base64") << "otpauth-migration://offline?data=%%%%"
                                << "The export's data cannot be read";
    // 40 characters are ten whole base64 groups, so the base64 step has nothing to object to and
    // the cut must be noticed while reading the message inside.
    QTest::newRow("cut short") << "otpauth-migration://offline?data=" + data.left(40)
                               << "The export's data cannot be read";
    // The counter-based entry is readable but left out, as in authenticatorExport(). What remains
    // is an empty list, which is reported as an error instead of returned.
    QTest::newRow("only a counter-based code")
        << "otpauth-migration://offline?data=" +
               QString::fromLatin1(QByteArray::fromHex("0a0c0a0161120163200128013001").toBase64())
        << "The export holds no time-based codes";
}

void TestOneTimeCode::malformedExports()
{
    QFETCH(QString, uri);
    QFETCH(QString, error);
    QString said;
    QVERIFY(!OneTimeCode::fromMigration(uri, &said));
    QCOMPARE(said, error);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc include
// must come after the class, since its Q_OBJECT code is generated from this source file.
QTEST_GUILESS_MAIN(TestOneTimeCode)
#include "test_one_time_code.moc"

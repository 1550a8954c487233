// Value trees to CBOR and back: every kind a document holds comes back as it went in, and bytes
// the encoder never makes are refused with an error, not a crash.

#include "firebase/firestore/document_codec.h"
#include "support/value_trees.h"

#include <QDateTime>
#include <QTest>
#include <QUrl>
#include <limits>

namespace {

// Wraps `inner` in `depth` containers, a list first and then maps and lists in turn: depth 3 gives
// a list holding {"n": [inner]}. Using both kinds makes the depth limit count maps as well as
// lists.
QVariant nested(int depth, const QVariant &inner)
{
    QVariant value = inner;
    for (int i = 0; i < depth; ++i)
        value = (i % 2 == 0) ? QVariant(QVariantList{value}) : QVariant(QVariantMap{{"n", value}});
    return value;
}

// A valid QVariant that holds a null pointer. It is not the same as an invalid QVariant(), which
// the encoder also accepts but which comes back as this one.
QVariant null()
{
    return QVariant::fromValue(nullptr);
}

// A tree with one of each kind, for the tests that change its bytes.
QVariant everyKind()
{
    // The integer needs more than 32 bits, the text has a character outside the BMP, and the byte
    // array starts with a zero, hence its explicit length.
    return QVariantMap{
        {"null", null()},
        {"bool", true},
        {"int", qint64(-1234567890123)},
        {"double", 2.5},
        {"text", QStringLiteral("pässwörd 𝄞")},
        {"bytes", QByteArray("\0\x01\xfe", 3)},
        {"time", QVariant::fromValue(FirestoreTimestamp{1700000000, 5})},
        {"ref", QVariant::fromValue(FirestoreReference{"users/u/passwords/p"})},
        {"geo", QVariant::fromValue(FirestoreGeoPoint{48.85, 2.35})},
        {"list", QVariantList{qint64(1), QVariantMap{{"k", QVariantList{}}}}},
    };
}

} // namespace

// Qt Test runs a slot once for each row its `_data` namesake adds. The sweep at the end has no
// table and makes its own inputs from one valid encoding.
class TestDocumentCodec : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void refusedValues_data();
    void refusedValues();
    void malformedBytes_data();
    void malformedBytes();
    void changedBytesNeverCrash();
};

// Two columns, because some inputs come back as another type: the store knows one integer type,
// one floating type, one list and one map.
void TestDocumentCodec::roundTrip_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const qint64 int64Max = std::numeric_limits<qint64>::max();
    const qint64 int64Min = std::numeric_limits<qint64>::min();
    auto same = [](const char *name, const QVariant &value) {
        QTest::newRow(name) << value << value;
    };

    same("null", null());
    QTest::newRow("invalid QVariant is null") << QVariant() << null();
    same("true", true);
    same("false", false);
    same("zero", qint64(0));
    same("qint64 max", int64Max);
    same("qint64 min", int64Min);
    // CBOR writes a negative n as -1 - n, here 4294967295, the largest argument that fits in 32
    // bits. One less would need the 64-bit form.
    same("-2^32", qint64(-4294967296));
    QTest::newRow("int is qint64") << QVariant(-7) << QVariant(qint64(-7));
    QTest::newRow("quint64 in range") << QVariant(quint64(int64Max)) << QVariant(int64Max);
    same("double", 0.1);
    // 3.0 must not come back as the integer 3: Firestore keeps integers and doubles as separate
    // kinds.
    same("whole double stays double", 3.0);
    same("negative zero", -0.0);
    // NaN is unequal to itself under ==, so this row relies on ValueTrees::same to accept it.
    same("NaN", nan);
    same("infinity", inf);
    same("minus infinity", -inf);
    same("smallest subnormal", std::numeric_limits<double>::denorm_min());
    same("largest double", std::numeric_limits<double>::max());
    QTest::newRow("float is double") << QVariant(1.5f) << QVariant(1.5);
    // Empty but not null, as is the byte array below; neither may turn into the null value.
    same("empty text", QString(""));
    same("text outside the BMP", QStringLiteral("𝄞 🔑 𠜎"));
    same("text with NUL", QString(QChar(0)) + "x");
    same("empty bytes", QByteArray(""));
    same("bytes with zeros", QByteArray("\0\0\xff", 3));
    // The earliest second a Firestore timestamp can have, in the year 1, with the largest nanos.
    // The seconds are negative while the nanos stay positive.
    same("timestamp before 1970", QVariant::fromValue(FirestoreTimestamp{-62135596800, 999999999}));
    same("reference", QVariant::fromValue(FirestoreReference{"users/ü/passwords/𝄞"}));
    same("geo point", QVariant::fromValue(FirestoreGeoPoint{-90, 180}));
    same("empty list", QVariantList{});
    same("empty map", QVariantMap{});
    same("map with empty and non-BMP names", QVariantMap{{"", qint64(1)}, {"𝄞", qint64(2)}});
    same("every kind in a map", everyKind());
    // The innermost list counts as a level, so MaxDepth - 1 wrappers make exactly MaxDepth. One
    // wrapper more is a row of the refused values.
    same("nested to the limit", nested(DocumentCodec::MaxDepth - 1, QVariantList{}));
    QTest::newRow("string list is a list")
        << QVariant(QStringList{"a", "b"}) << QVariant(QVariantList{"a", "b"});
    // A hash has no fixed order and holds plain ints here; it comes back as a sorted map of
    // qint64.
    QTest::newRow("hash is a map") << QVariant(QVariantHash{{"b", 2}, {"a", 1}})
                                   << QVariant(QVariantMap{{"a", qint64(1)}, {"b", qint64(2)}});
}

// Compares with `read`, not with `written`, since the two differ in type for the converted rows. A
// failure shows either the codec's error or the tree that came back.
void TestDocumentCodec::roundTrip()
{
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);

    QString error;
    const std::optional<QByteArray> cbor = DocumentCodec::encode(written, &error);
    QVERIFY2(cbor, qPrintable(error));
    const std::optional<QVariant> decoded = DocumentCodec::decode(*cbor, &error);
    QVERIFY2(decoded, qPrintable(error));
    QVERIFY2(ValueTrees::same(*decoded, read), qPrintable(ValueTrees::describe(*decoded)));
}

// `why` is a fragment the error must contain, so that a value refused for some other reason does
// not pass.
void TestDocumentCodec::refusedValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("why");

    // Times are stored as FirestoreTimestamp; a QDateTime is refused, not converted.
    QTest::newRow("date-time") << QVariant(QDateTime::currentDateTimeUtc()) << "QDateTime";
    QTest::newRow("URL in a list") << QVariant(QVariantList{QUrl("https://example.com")}) << "QUrl";
    QTest::newRow("quint64 beyond qint64")
        << QVariant(std::numeric_limits<quint64>::max()) << "64-bit signed";
    // A high surrogate followed by "a" has no low half, so the text has no UTF-8 form. Replacing
    // it silently would change what was stored.
    QTest::newRow("lone surrogate in a text")
        << QVariant(QString(QChar(0xD800)) + "abc") << "surrogate";
    QTest::newRow("lone surrogate in a field name")
        << QVariant(QVariantMap{{QString(QChar(0xDC00)), 1}}) << "surrogate";
    QTest::newRow("nested past the limit")
        << nested(DocumentCodec::MaxDepth, QVariantList{}) << "nested deeper";
}

void TestDocumentCodec::refusedValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, why);

    QString error;
    QVERIFY(!DocumentCodec::encode(value, &error));
    QVERIFY2(error.contains(why), qPrintable(error));
}

// The first byte of a CBOR item holds its major type in the top three bits and a length or value
// code in the low five; most rows below break one rule of that format or of the narrower set the
// encoder writes.
void TestDocumentCodec::malformedBytes_data()
{
    QTest::addColumn<QByteArray>("cbor");
    QTest::addColumn<QString>("why");

    const QByteArray valid = *DocumentCodec::encode(everyKind());
    auto hex = [](const char *text) { return QByteArray::fromHex(text); };

    QTest::newRow("nothing") << QByteArray() << "end of input";
    QTest::newRow("last byte missing") << valid.chopped(1) << "end of input";
    QTest::newRow("a second value after the first") << hex("f6f6") << "bytes after";
    QTest::newRow("a break with no container") << hex("ff") << "break";
    // 0x1c is major type 0 with code 28, which the CBOR standard reserves.
    QTest::newRow("reserved length code") << hex("1c") << "malformed";
    // Sound CBOR: tag 1 is seconds since 1970. It is refused because the decoder takes only the
    // tags of its own encoder.
    QTest::newRow("standard epoch tag") << hex("c100") << "unknown tag";
    // 0xda starts a tag of four bytes. The rows below use the numbers ending in 01 for a
    // timestamp, 02 for a reference and 03 for a geo point; 04 is the next one up.
    QTest::newRow("a tag next to ours") << hex("da4f53540400") << "unknown tag";
    QTest::newRow("timestamp of one number") << hex("da4f5354018100") << "tagged pair";
    QTest::newRow("timestamp of a text") << hex("da4f53540182616100") << "malformed timestamp";
    // The pair is 0 and 0xffffffff, that is 4294967295 nanos, above the 2147483647 a signed 32-bit
    // field holds. A plain cast would make it -1.
    QTest::newRow("timestamp nanos beyond 32 bits")
        << hex("da4f53540182001affffffff") << "malformed timestamp";
    // Two numbers as wanted, but in a list closed by a break (9f ... ff) and not of the stated
    // length 2.
    QTest::newRow("timestamp of indefinite length") << hex("da4f5354019f0000ff") << "tagged pair";
    QTest::newRow("geo point of integers") << hex("da4f535403820000") << "malformed geo point";
    QTest::newRow("reference to a number") << hex("da4f53540200") << "text expected";
    QTest::newRow("undefined") << hex("f7") << "simple value";
    QTest::newRow("simple value 16") << hex("f0") << "simple value";
    // 1.0 in two bytes, and in the next row in four. The encoder writes doubles in eight, so the
    // shorter forms cannot be its output.
    QTest::newRow("half-precision float") << hex("f93c00") << "never writes";
    QTest::newRow("single-precision float") << hex("fa3f800000") << "never writes";
    QTest::newRow("integer 2^64 - 1") << hex("1bffffffffffffffff") << "64-bit signed";
    // The argument is 2^63, so the value is -1 - 2^63, one below the smallest qint64. Casting
    // before the range check would wrap it round.
    QTest::newRow("integer -2^63 - 1") << hex("3b8000000000000000") << "64-bit signed";
    QTest::newRow("integer -2^64") << hex("3bffffffffffffffff") << "64-bit signed";
    QTest::newRow("map with a number for a name") << hex("a10000") << "text expected";
    // {"a": 0, "a": 1}. A map that kept one of the two would drop the other without a word.
    QTest::newRow("map with a name twice") << hex("a2616100616101") << "name twice";
    // 0xc3 opens a two-byte character, but 0x28 is no continuation byte.
    QTest::newRow("text that is not UTF-8") << hex("62c328") << "UTF-8";
    QTest::newRow("bytes promising 2^63") << hex("5b7fffffffffffffff00") << "malformed";
    // The header promises 4294967295 bytes and one follows, so the length has to be held against
    // the input that is left before it is believed.
    QTest::newRow("text promising 4 GiB") << hex("7b00000000ffffffff61") << "end of input";
    QTest::newRow("list promising 2^63 items") << hex("9b7fffffffffffffff00") << "malformed";
    QTest::newRow("map missing its last value") << hex("a26161006162") << "end of input";
    // Complete, well-formed CBOR, refused for its depth alone; without a limit a recursive decoder
    // would run out of stack here.
    QTest::newRow("100,000 nested lists")
        << QByteArray(100000, char(0x81)) + hex("f6") << "nested deeper";
    // These lists are never closed, yet the expected error is the depth and not the end of input:
    // the limit must be met on the way down.
    QTest::newRow("100,000 open indefinite lists")
        << QByteArray(100000, char(0x9f)) << "nested deeper";
}

void TestDocumentCodec::malformedBytes()
{
    QFETCH(QByteArray, cbor);
    QFETCH(QString, why);

    QString error;
    const std::optional<QVariant> decoded = DocumentCodec::decode(cbor, &error);
    QVERIFY2(!decoded, qPrintable(ValueTrees::describe(decoded.value_or(QVariant()))));
    QVERIFY2(error.contains(why), qPrintable(error));
}

// Needs no table of expected answers: a cut encoding must be refused, and a changed one must
// either decode or be refused with a message.
void TestDocumentCodec::changedBytesNeverCrash()
{
    const QByteArray valid = *DocumentCodec::encode(everyKind());
    // Every proper prefix of one value is cut short.
    for (qsizetype size = 0; size < valid.size(); ++size)
        QVERIFY2(!DocumentCodec::decode(valid.first(size)), qPrintable(QString::number(size)));
    // Each byte changed in turn: decoded or refused, never a crash or a hang.
    int refused = 0;
    for (qsizetype at = 0; at < valid.size(); ++at) {
        // The masks flip the lowest bit, the lowest bit of the major type (0x60, a text, becomes
        // 0x40, bytes), the top bit, and the whole byte.
        for (int mask : {0x01, 0x20, 0x80, 0xff}) {
            QByteArray changed = valid;
            changed[at] = char(changed.at(at) ^ mask);
            QString error;
            // Decoding is allowed to succeed, since a changed letter or digit still makes a valid
            // value.
            if (!DocumentCodec::decode(changed, &error)) {
                QVERIFY(!error.isEmpty());
                ++refused;
            }
        }
    }
    // Keeps the sweep from passing with a decoder that accepts whatever it is given.
    QVERIFY(refused > 0);
}

// A main with a QCoreApplication only, so the test runs without a display.
QTEST_GUILESS_MAIN(TestDocumentCodec)
#include "test_document_codec.moc"

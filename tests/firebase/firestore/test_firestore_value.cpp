// Values between QVariant trees and the Firestore wire form.

#include "firebase/firestore/firestore_value.h"

#include <QTest>
#include <QUrl>
#include <future>
#include <limits>

namespace v1 = google::firestore::v1;

namespace {

// The documents root the tests hand to both directions. Encoding puts it before a reference's
// path, so "a/b" travels as this root plus "/a/b", and decoding takes it off again.
const QString Root = QStringLiteral("projects/p/databases/(default)/documents");

// Encodes a value and decodes the result. A refusal comes back as a "<refused: ...>" string, so a
// row expecting a value fails with the reason in its output, and `wire` is then left untouched. On
// success `wire`, when given, receives a copy of the encoded message for checks on its kind.
QVariant roundTrip(const QVariant &value, v1::Value *wire = nullptr)
{
    v1::Value encoded;
    if (auto problem = FirestoreValue::encode(value, Root, &encoded))
        return QStringLiteral("<refused: %1>").arg(*problem);
    if (wire)
        *wire = encoded;
    return FirestoreValue::decode(encoded, Root);
}

} // namespace

// Qt Test pairs each slot with the slot of the same name plus "_data" and runs it once for each
// row that one adds.
class TestFirestoreValue : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void referencesAreFullNamesOnTheWire();
    void refusedValues_data();
    void refusedValues();
    void documentFields();
    void manyFieldNames();
};

// The columns "written" and "read" differ where the wire form has fewer kinds than QVariant: an
// int comes back as qint64, a QStringList as QVariantList and a QVariantHash as QVariantMap.
// "wireKind" is the oneof case expected in between.
void TestFirestoreValue::roundTrip_data()
{
    QTest::addColumn<QVariant>("written");
    QTest::addColumn<QVariant>("read"); // what a listener sees afterwards
    QTest::addColumn<int>("wireKind");

    const QVariant null = QVariant::fromValue(nullptr);
    QTest::newRow("null") << null << null << int(v1::Value::kNullValue);
    // Both spellings of nothing read back as a nullptr variant, so a reader has one form of null
    // to test for and gets no invalid QVariant.
    QTest::newRow("invalid QVariant is null") << QVariant() << null << int(v1::Value::kNullValue);
    QTest::newRow("bool") << QVariant(true) << QVariant(true) << int(v1::Value::kBooleanValue);
    QTest::newRow("int") << QVariant(-7) << QVariant(qint64(-7)) << int(v1::Value::kIntegerValue);
    QTest::newRow("qint64 max") << QVariant(std::numeric_limits<qint64>::max())
                                << QVariant(std::numeric_limits<qint64>::max())
                                << int(v1::Value::kIntegerValue);
    QTest::newRow("quint64 in range")
        << QVariant(quint64(42)) << QVariant(qint64(42)) << int(v1::Value::kIntegerValue);
    QTest::newRow("double") << QVariant(0.1) << QVariant(0.1) << int(v1::Value::kDoubleValue);
    // A whole number held as a double must not turn into an integer on the way: 3.0 reads back as
    // the double 3.0, not as qint64 3.
    QTest::newRow("whole double stays double")
        << QVariant(3.0) << QVariant(3.0) << int(v1::Value::kDoubleValue);
    // The last character lies outside the basic plane: two UTF-16 units in the QString, four bytes
    // in UTF-8, so a conversion unit by unit would break it.
    QTest::newRow("string") << QVariant(QStringLiteral("pässwörd ✓ 𝄞"))
                            << QVariant(QStringLiteral("pässwörd ✓ 𝄞"))
                            << int(v1::Value::kStringValue);
    QTest::newRow("empty string") << QVariant(QString("")) << QVariant(QString(""))
                                  << int(v1::Value::kStringValue);
    // The length 3 is given because a QByteArray made from the literal alone would end at its
    // leading zero byte. The byte 0xff cannot occur in UTF-8, so these bytes could not travel as a
    // string.
    QTest::newRow("bytes with zeros")
        << QVariant(QByteArray("\0a\xff", 3)) << QVariant(QByteArray("\0a\xff", 3))
        << int(v1::Value::kBytesValue);
    // Seconds before 1970 are negative while the nanoseconds still count upwards, here at the top
    // of their range; one more, 1000000000, is among the refused values.
    QTest::newRow("timestamp") << QVariant::fromValue(FirestoreTimestamp{-62135596800, 999999999})
                               << QVariant::fromValue(FirestoreTimestamp{-62135596800, 999999999})
                               << int(v1::Value::kTimestampValue);
    QTest::newRow("reference") << QVariant::fromValue(FirestoreReference{"users/u/passwords/p"})
                               << QVariant::fromValue(FirestoreReference{"users/u/passwords/p"})
                               << int(v1::Value::kReferenceValue);
    // Both coordinates sit exactly on a limit, which is still accepted; latitude 91 is refused
    // below.
    QTest::newRow("geo point") << QVariant::fromValue(FirestoreGeoPoint{-90, 180})
                               << QVariant::fromValue(FirestoreGeoPoint{-90, 180})
                               << int(v1::Value::kGeoPointValue);
    // Conversion reaches into containers: the int 1 inside the list also becomes qint64. The inner
    // list is allowed because a map stands between it and the outer one.
    QTest::newRow("list of mixed kinds")
        << QVariant(QVariantList{1, "a", QVariantMap{{"k", QVariantList{true}}}})
        << QVariant(QVariantList{qint64(1), "a", QVariantMap{{"k", QVariantList{true}}}})
        << int(v1::Value::kArrayValue);
    QTest::newRow("string list") << QVariant(QStringList{"a", "b"})
                                 << QVariant(QVariantList{"a", "b"}) << int(v1::Value::kArrayValue);
    QTest::newRow("nested map")
        << QVariant(QVariantMap{{"a", QVariantMap{{"b", QVariantMap{{"c", 1.5}}}}}})
        << QVariant(QVariantMap{{"a", QVariantMap{{"b", QVariantMap{{"c", 1.5}}}}}})
        << int(v1::Value::kMapValue);
    QTest::newRow("hash is a map")
        << QVariant(QVariantHash{{"x", "y"}}) << QVariant(QVariantMap{{"x", "y"}})
        << int(v1::Value::kMapValue);
    QTest::newRow("empty map") << QVariant(QVariantMap()) << QVariant(QVariantMap())
                               << int(v1::Value::kMapValue);
}

void TestFirestoreValue::roundTrip()
{
    // The names fetched here must match the columns added in roundTrip_data, and their types too.
    QFETCH(QVariant, written);
    QFETCH(QVariant, read);
    QFETCH(int, wireKind);
    v1::Value wire;
    // The leading :: picks the free function; inside the class the plain name finds this test
    // slot, which takes no arguments.
    const QVariant decoded = ::roundTrip(written, &wire);
    QCOMPARE(int(wire.value_type_case()), wireKind);
    // The types are compared on their own because QVariant equality converts between numbers:
    // qint64 3 equals the double 3.0, and a changed type would pass the next check.
    QCOMPARE(decoded.metaType(), read.metaType());
    QCOMPARE(decoded, read);
}

void TestFirestoreValue::referencesAreFullNamesOnTheWire()
{
    v1::Value wire;
    ::roundTrip(QVariant::fromValue(FirestoreReference{"a/b"}), &wire);
    QCOMPARE(QString::fromStdString(wire.reference_value()), Root + "/a/b");

    // One of another database keeps its full name.
    wire.set_reference_value("projects/q/databases/(default)/documents/a/b");
    QCOMPARE(FirestoreValue::decode(wire, Root).value<FirestoreReference>().path,
             QStringLiteral("projects/q/databases/(default)/documents/a/b"));
}

// "reason" is the beginning of the expected message, not the whole of it, so a row may leave out
// the tail, as the geo point rows do.
void TestFirestoreValue::refusedValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("reason");

    QTest::newRow("array in array")
        << QVariant(QVariantList{QVariantList{1}}) << "an array cannot directly hold another array";
    QTest::newRow("quint64 too large") << QVariant(std::numeric_limits<quint64>::max())
                                       << "the integer is too large for a 64-bit signed value";
    QTest::newRow("nanos out of range") << QVariant::fromValue(FirestoreTimestamp{0, 1000000000})
                                        << "timestamp nanoseconds must lie in 0..999999999";
    QTest::newRow("latitude out of range")
        << QVariant::fromValue(FirestoreGeoPoint{91, 0}) << "a geo point lies within";
    // NaN compares false with any bound, so a test of the form "below the minimum or above the
    // maximum" would let it through; this row holds the encoder to refusing it.
    QTest::newRow("NaN longitude")
        << QVariant::fromValue(FirestoreGeoPoint{0, std::numeric_limits<double>::quiet_NaN()})
        << "a geo point lies within";
    // A document path has an even number of segments, collection and id in turn; "users" has one
    // and so names a collection.
    QTest::newRow("reference to a collection")
        << QVariant::fromValue(FirestoreReference{"users"}) << "a reference must name a document";
    // The rule is one of encoding: manyFieldNames decodes an empty name from the wire and expects
    // it back.
    QTest::newRow("empty field name in a map")
        << QVariant(QVariantMap{{"", 1}}) << "a field name cannot be empty";
    // The refusal must surface from a list within a map and name the field it lies under, here
    // "a".
    QTest::newRow("deep inside") << QVariant(QVariantMap{{"a", QVariantList{QUrl("x:y")}}})
                                 << "values of type QUrl cannot be stored (field \"a\")";
}

void TestFirestoreValue::refusedValues()
{
    QFETCH(QVariant, value);
    QFETCH(QString, reason);
    v1::Value wire;
    const auto problem = FirestoreValue::encode(value, Root, &wire);
    // QVERIFY leaves the function when there is no problem, so the next line dereferences only an
    // optional that holds one.
    QVERIFY(problem);
    QVERIFY2(problem->startsWith(reason), qPrintable(*problem));
}

void TestFirestoreValue::documentFields()
{
    const QVariantMap fields{{"user", "ada"}, {"n", 1}, {"tags", QStringList{"x"}}};
    google::protobuf::Map<std::string, v1::Value> wire;
    // encodeFields, like encode, gives a message when it refuses and nothing when it succeeds,
    // hence the negation.
    QVERIFY(!FirestoreValue::encodeFields(fields, Root, &wire));
    QCOMPARE(wire.size(), size_t(3));
    QCOMPARE(FirestoreValue::decodeFields(wire, Root),
             (QVariantMap{{"user", "ada"}, {"n", qint64(1)}, {"tags", QVariantList{"x"}}}));
}

// Field names come from a bounded table of shared ones: past its bound, and on several threads
// at once, every document still decodes to its own names.
void TestFirestoreValue::manyFieldNames()
{
    // With the 2000 generated below this makes 2005 different names, among them an empty one, some
    // outside ASCII and two long ones.
    QStringList names{"", "ü", "😀", QString(65, 'n'), QString(300, 'l')};
    for (int i = 0; i < 2000; ++i)
        names << QStringLiteral("field%1").arg(i);
    google::protobuf::Map<std::string, v1::Value> wire;
    QVariantMap expected;
    for (const QString &name : std::as_const(names)) {
        // Each value carries its own name, so a field decoded under another's name shows up as a
        // mismatch with `expected`.
        wire[name.toStdString()].set_string_value(("v-" + name).toStdString());
        expected.insert(name, "v-" + name);
    }
    // The second pass meets names the first may have left in the table. The lambda answers with a
    // bool because QCOMPARE returns without a value on failure, which would not compile here.
    const auto decodeTwice = [&] {
        const QVariantMap first = FirestoreValue::decodeFields(wire, Root);
        const QVariantMap second = FirestoreValue::decodeFields(wire, Root);
        return first == expected && second == expected;
    };
    std::vector<std::future<bool>> threads;
    // Without the async policy the library may put the work off until get() and run it on this
    // thread, and nothing would overlap.
    for (int i = 0; i < 4; ++i)
        threads.push_back(std::async(std::launch::async, decodeTwice));
    // This thread decodes along with the other four. Should the check fail and return early, the
    // futures' destructors wait for their threads, and `wire` and `expected`, declared before
    // them, are still alive then.
    QVERIFY(decodeTwice());
    for (std::future<bool> &thread : threads)
        QVERIFY(thread.get());

    // The names of a vault entry are few and short: two documents hold one copy of each.
    google::protobuf::Map<std::string, v1::Value> entry;
    entry["siteName"].set_string_value("GitHub");
    const QString a = FirestoreValue::decodeFields(entry, Root).firstKey();
    const QString b = FirestoreValue::decodeFields(entry, Root).firstKey();
    QCOMPARE(a, "siteName");
    // Equal addresses mean one shared buffer. `a` is still held while `b` is decoded, so the match
    // cannot come from freed memory used again.
    QCOMPARE(a.constData(), b.constData());
}

QTEST_GUILESS_MAIN(TestFirestoreValue)
#include "test_firestore_value.moc"

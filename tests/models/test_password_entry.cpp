// PasswordEntry and its document form: what fromMap accepts, defaults and refuses, and that a
// record survives toMap and fromMap unchanged.

#include "firebase/firestore/firestore_types.h"
#include "models/password_entry.h"

#include <QTest>
#include <optional>

namespace {

// A valid variant that holds a null pointer, unlike `QVariant()`, which holds nothing at all. The
// rows try both, and both must read as null.
QVariant null() { return QVariant::fromValue(nullptr); }

// The content of a record with every field set.
QVariantMap full()
{
    // The flag is true and every text is non-empty, so a field lost on the way and replaced by its
    // default shows up in a comparison.
    return {{"id", "1700000000000"},        {"siteName", "Mail"},
            {"siteAddress", "https://mail.example"}, {"email", "ada@example.com"},
            {"number", "+91 98765 43210"},  {"nickName", "ada"},
            {"password", "p4ss word"},      {"isOtpEnabled", true},
            {"additionalDetails", "line 1\nline 2"}};
}

// The content of the record with every field at its default, then `changes`.
QVariantMap defaultsWith(const QVariantMap &changes)
{
    // Built from `PasswordEntry::keys()`, with false for the flag and empty text for the rest.
    // Inserting `changes` afterwards replaces the defaults under the same keys.
    QVariantMap map;
    for (const QString &key : PasswordEntry::keys())
        map.insert(key, key == "isOtpEnabled" ? QVariant(false) : QVariant(QString()));
    map.insert(changes);
    return map;
}

// Takes the map by value, so the caller's stays as it was. A key already present is replaced and a
// new one is added, which lets calls nest to change several fields.
QVariantMap with(QVariantMap map, const QString &key, const QVariant &value)
{
    map.insert(key, value);
    return map;
}

} // namespace

// The three tests split the input of `fromMap` between them: content that is completed or trimmed
// to a full record, content refused for the kind of one value, and complete content that must come
// back identical. Rows are made with `full`, `defaultsWith` and `with`, so each one states just
// what sets it apart.
class TestPasswordEntry : public QObject
{
    Q_OBJECT

private slots:
    void fromMapDefaultsAndIgnores_data();
    void fromMapDefaultsAndIgnores();
    void fromMapRefusesOtherKinds_data();
    void fromMapRefusesOtherKinds();
    void recordsSurviveTheDocumentForm_data();
    void recordsSurviveTheDocumentForm();
};

void TestPasswordEntry::fromMapDefaultsAndIgnores_data()
{
    QTest::addColumn<QVariantMap>("content");
    QTest::addColumn<QVariantMap>("expected"); // toMap of the record read

    QTest::newRow("empty") << QVariantMap() << defaultsWith({});
    QTest::newRow("only siteName, id empty")
        << QVariantMap{{"siteName", "Mail"}} << defaultsWith({{"siteName", "Mail"}});
    // The flag goes from true in `full()` to false, and the password to empty text: a null gives
    // the default and does not fail the record.
    QTest::newRow("null flag and password")
        << with(with(full(), "isOtpEnabled", null()), "password", null())
        << with(with(full(), "isOtpEnabled", false), "password", QString());
    QTest::newRow("invalid variant as null")
        << with(full(), "email", QVariant()) << with(full(), "email", QString());
    // The lambda is called on the spot to build the map. Here every key is present but null, and
    // the result must equal that of the empty map.
    QTest::newRow("every key null") << [] {
        QVariantMap map;
        for (const QString &key : PasswordEntry::keys())
            map.insert(key, null());
        return map;
    }() << defaultsWith({});
    // Keys are matched by case: "ID" with "x" must not touch "id", which keeps its value from
    // `full()`. None of the three added keys may turn up in the result.
    QTest::newRow("other keys ignored")
        << with(with(with(full(), "extra", 42), "ID", "x"), "__name__", "y") << full();
    QTest::newRow("text that reads like other kinds stays text")
        << defaultsWith({{"number", "42"}, {"siteName", "true"}, {"password", "null"}})
        << defaultsWith({{"number", "42"}, {"siteName", "true"}, {"password", "null"}});
}

void TestPasswordEntry::fromMapDefaultsAndIgnores()
{
    QFETCH(QVariantMap, content);
    QFETCH(QVariantMap, expected);
    try {
        const QVariantMap read = PasswordEntry::fromMap(content).toMap();
        // Variants of different numeric kinds can compare equal, such as 0 and false, so this
        // comparison alone would not prove the kinds.
        QCOMPARE(read, expected);
        // Defaults are of the field's kind, so they are written back as such.
        for (const QString &key : PasswordEntry::keys())
            QCOMPARE(read[key].metaType(), expected[key].metaType());
    } catch (const Error &e) {
        QFAIL(qPrintable("fromMap failed: " + e.message()));
    }
}

void TestPasswordEntry::fromMapRefusesOtherKinds_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("kind"); // as the message names it

    QTest::newRow("integer phone number") << "number" << QVariant(qint64(9876543210)) << "integer";
    // `QVariant::toBool` would accept this text, and the integer 1 below, so the kind has to be
    // checked before any conversion.
    QTest::newRow("text true as flag") << "isOtpEnabled" << QVariant("true") << "string";
    // Empty text is not null: a null flag defaults to false, but this is refused.
    QTest::newRow("empty text as flag") << "isOtpEnabled" << QVariant(QString()) << "string";
    QTest::newRow("integer as flag") << "isOtpEnabled" << QVariant(qint64(1)) << "integer";
    QTest::newRow("boolean as site name") << "siteName" << QVariant(true) << "boolean";
    QTest::newRow("double as id") << "id" << QVariant(17.5) << "double";
    // Bytes would convert to text silently if the kind were not checked exactly.
    QTest::newRow("bytes as password") << "password" << QVariant(QByteArray("hunter2")) << "bytes";
    QTest::newRow("array as notes")
        << "additionalDetails" << QVariant(QVariantList{"a", "b"}) << "array";
    QTest::newRow("map as e-mail")
        << "email" << QVariant(QVariantMap{{"a", "b"}}) << "map";
    QTest::newRow("timestamp as nickname")
        << "nickName" << QVariant::fromValue(FirestoreTimestamp{1, 2}) << "timestamp";
    QTest::newRow("reference as address")
        << "siteAddress" << QVariant::fromValue(FirestoreReference{"users/u"}) << "reference";
}

void TestPasswordEntry::fromMapRefusesOtherKinds()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, kind);
    // The flag is the single boolean field; every other key expects a string.
    const QString expected = key == "isOtpEnabled" ? "boolean" : "string";

    // The wrong value comes among otherwise good ones.
    std::optional<QString> message;
    // Only a `TypeError` counts as the refusal. If `fromMap` returns normally, `message` stays
    // empty and the next check fails.
    try {
        PasswordEntry::fromMap(with(full(), key, value));
    } catch (const TypeError &e) {
        message = e.message();
    }
    QVERIFY2(message, "fromMap accepted the value");
    // The whole text is fixed, so rewording the message breaks this test. The first row gives:
    // Value of "number" is integer, expected string.
    QCOMPARE(*message,
             QStringLiteral("Value of \"%1\" is %2, expected %3").arg(key, kind, expected));
    // The value itself (it may be a password) stays out of the message.
    if (value.metaType() == QMetaType::fromType<QByteArray>())
        QVERIFY(!message->contains(QString::fromUtf8(value.toByteArray())));
}

void TestPasswordEntry::recordsSurviveTheDocumentForm_data()
{
    // One column serves as both input and expected output. Each row must therefore hold all nine
    // keys with their proper kinds, since a missing one would be filled in by `fromMap` and no
    // longer compare equal.
    QTest::addColumn<QVariantMap>("content");

    QTest::newRow("all empty, flag off") << defaultsWith({});
    QTest::newRow("full, flag on") << full();
    // Trimming or normalising line ends anywhere on the way would change these texts, and in a
    // password every blank counts.
    QTest::newRow("blanks and line breaks kept")
        << defaultsWith({{"id", " 1 "},
                         {"siteName", "  Mail\t"},
                         {"password", " p\n "},
                         {"additionalDetails", "\n\r\nnotes \n"}});
    // The key emoji takes two UTF-16 units, and the nickname is a lone zero-width space, which
    // must not be taken for empty.
    QTest::newRow("non-Latin text")
        << defaultsWith({{"siteName", "ü日本🔑"}, {"nickName", "\u200b"}, {"number", "+91 "}});
    QTest::newRow("long text")
        << defaultsWith({{"additionalDetails", QString(100000, QChar(u'x'))}});
}

void TestPasswordEntry::recordsSurviveTheDocumentForm()
{
    QFETCH(QVariantMap, content);
    const PasswordEntry record = PasswordEntry::fromMap(content);
    const QVariantMap map = record.toMap();

    // Exactly the nine keys, texts as strings and the flag as a boolean: the store keeps the
    // kinds it is given.
    QCOMPARE(map, content);
    QCOMPARE(map.size(), 9);
    for (const QString &key : PasswordEntry::keys()) {
        const QMetaType kind = key == "isOtpEnabled" ? QMetaType::fromType<bool>()
                                                     : QMetaType::fromType<QString>();
        QVERIFY2(map.value(key).metaType() == kind, qPrintable(key));
    }
    // Reads the written map again and compares records, not maps, so `toMap` output is shown to be
    // valid input for `fromMap`.
    QCOMPARE(PasswordEntry::fromMap(map), record);
    // The values reached the accessors, not only the map.
    QCOMPARE(record.siteName(), content["siteName"].toString());
    // Samples the accessors, including the flag, the one field that is not text.
    QCOMPARE(record.isOtpEnabled(), content["isOtpEnabled"].toBool());
    QCOMPARE(record.additionalDetails(), content["additionalDetails"].toString());
}

QTEST_APPLESS_MAIN(TestPasswordEntry)
#include "test_password_entry.moc"

/*
 * Checks run on a Firestore document, with abort() as the answer to any broken rule. One path
 * decodes the fields and builds a PasswordEntry from them, which must either hold the document's
 * values or throw a TypeError of a fixed shape. The other encodes the decoded fields again and
 * expects a second decode to give the same data. Both resolve names and references against the one
 * database() kept here.
 */
#include "fuzz_checks.h"

#include "firebase/firestore/firestore_value.h"
#include "models/password_entry.h"
#include "support/value_trees.h"

#include <QRegularExpression>
#include <QSet>
#include <cstdio>
#include <cstdlib>
#include <google/protobuf/stubs/logging.h>

namespace FuzzChecks {

namespace {

namespace v1 = google::firestore::v1;

// Aborting is what makes a fuzzer keep the input that led here; an exception could be caught on
// the way.
[[noreturn]] void fail(const char *what, const QString &detail = QString())
{
    std::fprintf(stderr, "fuzz check failed: %s %s\n", what, qPrintable(detail));
    std::abort();
}

using ValueTrees::isNull;
using ValueTrees::same;

// The kinds decode() may produce; anything else would reach the entry as an unknown type.
void checkKinds(const QVariant &value)
{
    // Lists and maps are missing here because they are walked through below, down to their leaves.
    static const QSet<int> leaves = {
        QMetaType::fromType<std::nullptr_t>().id(), QMetaType::fromType<bool>().id(),
        QMetaType::fromType<qint64>().id(),         QMetaType::fromType<double>().id(),
        QMetaType::fromType<QString>().id(),        QMetaType::fromType<QByteArray>().id(),
        qMetaTypeId<FirestoreTimestamp>(),          qMetaTypeId<FirestoreReference>(),
        qMetaTypeId<FirestoreGeoPoint>(),
    };
    if (!value.isValid())
        return; // kinds only pipelines use
    if (value.metaType() == QMetaType::fromType<QVariantList>()) {
        for (const QVariant &item : value.toList())
            checkKinds(item);
    } else if (value.metaType() == QMetaType::fromType<QVariantMap>()) {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            checkKinds(it.value());
    } else if (!leaves.contains(value.metaType().id())) {
        fail("decoded to an unexpected type", QString::fromLatin1(value.metaType().name()));
    }
}

// The error names the key and both kinds and nothing else: the value may be a password.
void checkMessage(const QString &message)
{
    // A message that fits is: Value of "isOtpEnabled" is string, expected boolean. Null is not
    // among the kinds, since an entry takes its default for it.
    static const QRegularExpression shape(QStringLiteral(
        R"re(^Value of "(\w+)" is (boolean|integer|double|string|bytes|timestamp|reference|)re"
        R"re(geo point|array|map), expected (string|boolean)$)re"));
    const QRegularExpressionMatch match = shape.match(message);
    if (!match.hasMatch() || !PasswordEntry::keys().contains(match.captured(1)))
        fail("unexpected TypeError message", message);
    // The one boolean key; every other key has to ask for a string.
    const bool flag = match.captured(1) == QLatin1String("isOtpEnabled");
    if (match.captured(3) != QLatin1String(flag ? "boolean" : "string"))
        fail("TypeError expects the wrong kind", message);
}

// Every key of the entry holds the document's value, or the default where it was missing.
void checkEntry(const PasswordEntry &entry, const QVariantMap &data)
{
    const QVariantMap read = entry.toMap();
    for (const QString &key : PasswordEntry::keys()) {
        // A missing key gives an invalid QVariant, for which the default is expected: false for
        // isOtpEnabled, an empty string for the rest.
        const QVariant given = data.value(key);
        const QVariant expected =
            isNull(given)
                ? (key == QLatin1String("isOtpEnabled") ? QVariant(false) : QVariant(QString()))
                : given;
        if (read.value(key) != expected)
            fail("entry does not hold the document's value under", key);
    }
}

} // namespace

const DatabaseId &database()
{
    // Built at the first call and kept, so the reference stays valid for the whole run.
    static const DatabaseId id{QStringLiteral("demo-fuzz")};
    return id;
}

// Replaces the handler with one that does nothing, so that malformed input does not fill the
// output with parser messages.
void silenceProtobufLog()
{
    google::protobuf::SetLogHandler(
        [](google::protobuf::LogLevel, const char *, int, const std::string &) {});
}

void readEntry(const v1::Document &document)
{
    const QString path = database().relativePath(QString::fromStdString(document.name()));
    const QString id = FirestorePaths::lastSegment(path);
    if (!path.isEmpty() && !path.endsWith(id))
        fail("document id is not the path's last segment", path);

    const QVariantMap data =
        FirestoreValue::decodeFields(document.fields(), database().documentsRoot());
    // Comes before the entry is built, so an unexpected kind is reported as such and not as an odd
    // TypeError.
    checkKinds(data);
    try {
        checkEntry(PasswordEntry::fromMap(data), data);
    } catch (const TypeError &e) {
        // A TypeError is an allowed outcome as long as its text keeps to the shape; an exception
        // of another type is not caught.
        checkMessage(e.message());
    }
}

void checkRoundTrip(const v1::Document &document)
{
    const QString root = database().documentsRoot();
    const QVariantMap data = FirestoreValue::decodeFields(document.fields(), root);
    google::protobuf::Map<std::string, v1::Value> written;
    // A result that tests true is a refusal, and `written` is then not looked at.
    if (FirestoreValue::encodeFields(data, root, &written))
        return; // refused: nothing is written
    const QVariantMap back = FirestoreValue::decodeFields(written, root);
    // Compares the two decoded trees, not the protobuf messages, so only what the app gets to see
    // has to survive.
    if (!same(data, back))
        fail("decoded data changed on its way through encode and decode");
}

} // namespace FuzzChecks

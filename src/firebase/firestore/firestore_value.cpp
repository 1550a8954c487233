/*
 * Translates QVariant trees into protobuf Values and back. Encoding descends recursively, writes
 * straight into the caller's message and stops at the first value it must refuse, so after a
 * failure the output may be partly filled and should be dropped. Decoding mirrors the descent and
 * reports no errors. References gain the database root on the way out and lose it on the way in.
 * The only state kept between calls is a per-thread table of field names.
 */
#include "firebase/firestore/firestore_value.h"

#include <QHash>
#include <cmath>
#include <limits>

namespace FirestoreValue {

namespace {

std::string utf8(const QString &text)
{
    // The size is passed along here and in fromUtf8, so text with an embedded NUL is not cut
    // short.
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

QString fromUtf8(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Every document of a collection repeats the same few field names: they share one copy of
// each rather than holding one per document. Bounded, so that names from arbitrary documents
// cannot grow it; when full it starts over, so that a document with many names met first
// does not keep the usual ones from being shared. One table per thread: no lock.
QString fieldName(const std::string &name)
{
    constexpr qsizetype MaxNames = 256;
    constexpr size_t MaxLength = 64;
    // Measured in UTF-8 bytes; longer names are converted each time and never enter the table.
    if (name.size() > MaxLength)
        return fromUtf8(name);
    thread_local QHash<QByteArray, QString> names;
    // fromRawData wraps the bytes without copying, so finding a known name allocates no key. Such
    // a key is valid only while `name` lives, which is enough for a lookup.
    const auto it = names.constFind(QByteArray::fromRawData(name.data(), qsizetype(name.size())));
    if (it != names.cend())
        return *it;
    // Strings already handed out survive the clearing, since each QString holds its own reference
    // to the shared text.
    if (names.size() >= MaxNames)
        names.clear();
    const QString text = fromUtf8(name);
    // This key must own a copy of the bytes, because the entry outlives `name`.
    names.insert(QByteArray(name.data(), qsizetype(name.size())), text);
    return text;
}

QString relativeTo(const DatabaseRoot &root, const QString &name)
{
    const QString prefix = root + QLatin1Char('/');
    // A name outside this root is returned whole, where DatabaseId::relativePath would return an
    // empty string.
    return name.startsWith(prefix) ? name.mid(prefix.size()) : name;
}

// Declared ahead because arrays and maps call back into it for their elements.
std::optional<QString> encodeInto(const QVariant &value, const DatabaseRoot &root, v1::Value *out,
                                  bool inArray);

std::optional<QString> encodeArray(const QVariantList &items, const DatabaseRoot &root,
                                   v1::Value *out, bool inArray)
{
    // `inArray` is true only for direct elements of an array, and encodeMap resets it: [[1]] is
    // refused, while [{"a": [1]}] is accepted.
    if (inArray)
        return QStringLiteral("an array cannot directly hold another array");
    // Asking for the mutable array selects the array kind even when there are no items; otherwise
    // an empty list would stay unset and decode as null.
    v1::ArrayValue *array = out->mutable_array_value();
    for (const QVariant &item : items) {
        if (auto problem = encodeInto(item, root, array->add_values(), true))
            return problem;
    }
    return std::nullopt;
}

// A template so that QVariantMap and QVariantHash share one implementation; it needs just their
// common iterator interface.
template <typename Map>
std::optional<QString> encodeMap(const Map &fields, const DatabaseRoot &root,
                                 google::protobuf::Map<std::string, v1::Value> *out)
{
    for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
        if (it.key().isEmpty())
            return QStringLiteral("a field name cannot be empty");
        // Each level adds its field as the problem travels up, innermost first: a QDateTime at a.b
        // yields "values of type QDateTime cannot be stored (field "b") (field "a")". Both texts
        // go into one arg() call, so a "%2" inside the problem or the name is not taken for a
        // placeholder.
        if (auto problem = encodeInto(it.value(), root, &(*out)[utf8(it.key())], false))
            return QStringLiteral("%1 (field \"%2\")").arg(*problem, it.key());
    }
    return std::nullopt;
}

std::optional<QString> encodeInto(const QVariant &value, const DatabaseRoot &root, v1::Value *out,
                                  bool inArray)
{
    switch (firestoreValueKind(value)) {
    case FirestoreValueKind::Null:
        out->set_null_value(google::protobuf::NULL_VALUE);
        return std::nullopt;
    case FirestoreValueKind::Boolean:
        out->set_boolean_value(value.toBool());
        return std::nullopt;
    case FirestoreValueKind::Integer:
        // Cannot wrap: firestoreValueKind has already sorted out unsigned values above qint64's
        // maximum.
        out->set_integer_value(value.toLongLong());
        return std::nullopt;
    case FirestoreValueKind::TooLargeInteger:
        return QStringLiteral("the integer is too large for a 64-bit signed value");
    case FirestoreValueKind::Double:
        out->set_double_value(value.toDouble());
        return std::nullopt;
    case FirestoreValueKind::String:
        out->set_string_value(utf8(value.toString()));
        return std::nullopt;
    case FirestoreValueKind::Bytes: {
        const QByteArray bytes = value.toByteArray();
        out->set_bytes_value(bytes.constData(), size_t(bytes.size()));
        return std::nullopt;
    }
    case FirestoreValueKind::Array:
        return encodeArray(value.toList(), root, out, inArray);
    case FirestoreValueKind::Map:
        // As with arrays, mutable_map_value() selects the map kind before any field is added, so
        // an empty map stays a map.
        return encodeMap(value.toMap(), root, out->mutable_map_value()->mutable_fields());
    case FirestoreValueKind::Hash:
        return encodeMap(value.toHash(), root, out->mutable_map_value()->mutable_fields());
    case FirestoreValueKind::Timestamp: {
        const auto time = value.value<FirestoreTimestamp>();
        if (time.nanos < 0 || time.nanos > 999'999'999)
            return QStringLiteral("timestamp nanoseconds must lie in 0..999999999");
        out->mutable_timestamp_value()->set_seconds(time.seconds);
        out->mutable_timestamp_value()->set_nanos(time.nanos);
        return std::nullopt;
    }
    case FirestoreValueKind::Reference: {
        const QString path = value.value<FirestoreReference>().path;
        // Collections and documents alternate in a path, so a document has an even number of
        // segments: "users/u" passes, "users/u/passwords" is refused.
        if (path.isEmpty() || path.split(QLatin1Char('/')).size() % 2 != 0)
            return QStringLiteral("a reference must name a document");
        out->set_reference_value(utf8(root + QLatin1Char('/') + path));
        return std::nullopt;
    }
    case FirestoreValueKind::GeoPoint: {
        const auto point = value.value<FirestoreGeoPoint>();
        // Written as negated "<=" so that NaN is refused too: every ordered comparison with NaN is
        // false, and "> 90" would let it through.
        if (!(std::abs(point.latitude) <= 90) || !(std::abs(point.longitude) <= 180))
            return QStringLiteral("a geo point lies within latitude ±90 and longitude ±180");
        out->mutable_geo_point_value()->set_latitude(point.latitude);
        out->mutable_geo_point_value()->set_longitude(point.longitude);
        return std::nullopt;
    }
    case FirestoreValueKind::Unsupported:
        break;
    }
    return QStringLiteral("values of type %1 cannot be stored")
        .arg(QString::fromLatin1(value.metaType().name()));
}

} // namespace

QVariant decode(const v1::Value &value, const DatabaseRoot &root)
{
    switch (value.value_type_case()) {
    case v1::Value::kNullValue:
    // A Value with no kind set reads as null, just like an explicit null.
    case v1::Value::VALUE_TYPE_NOT_SET:
        return QVariant::fromValue(nullptr);
    case v1::Value::kBooleanValue:
        return value.boolean_value();
    case v1::Value::kIntegerValue:
        return qint64(value.integer_value());
    case v1::Value::kDoubleValue:
        return value.double_value();
    case v1::Value::kTimestampValue:
        return QVariant::fromValue(
            FirestoreTimestamp{value.timestamp_value().seconds(), value.timestamp_value().nanos()});
    case v1::Value::kStringValue:
        return fromUtf8(value.string_value());
    case v1::Value::kBytesValue:
        return QByteArray(value.bytes_value().data(), qsizetype(value.bytes_value().size()));
    case v1::Value::kReferenceValue:
        return QVariant::fromValue(
            FirestoreReference{relativeTo(root, fromUtf8(value.reference_value()))});
    case v1::Value::kGeoPointValue:
        return QVariant::fromValue(FirestoreGeoPoint{value.geo_point_value().latitude(),
                                                     value.geo_point_value().longitude()});
    case v1::Value::kArrayValue: {
        QVariantList items;
        items.reserve(value.array_value().values_size());
        for (const v1::Value &item : value.array_value().values())
            items.append(decode(item, root));
        return items;
    }
    case v1::Value::kMapValue:
        return decodeFields(value.map_value().fields(), root);
    default:
        return {}; // kinds only pipelines use; never in a stored document
    }
}

QVariantMap decodeFields(const google::protobuf::Map<std::string, v1::Value> &fields,
                         const DatabaseRoot &root)
{
    QVariantMap map;
    // A protobuf map iterates in no defined order; the QVariantMap sorts by key, so the result
    // does not depend on it.
    for (const auto &[name, value] : fields)
        map.insert(fieldName(name), decode(value, root));
    return map;
}

std::optional<QString> encode(const QVariant &value, const DatabaseRoot &root, v1::Value *out)
{
    // The outermost value is not inside an array, so it may itself be a list.
    return encodeInto(value, root, out, false);
}

std::optional<QString> encodeFields(const QVariantMap &fields, const DatabaseRoot &root,
                                    google::protobuf::Map<std::string, v1::Value> *out)
{
    return encodeMap(fields, root, out);
}

std::variant<QVariantMap, QString> normalizedFields(const QVariantMap &fields,
                                                    const DatabaseRoot &root)
{
    // The round trip through a scratch message applies the same rules as a real write: a
    // QStringList comes back as a QVariantList, an invalid QVariant as nullptr. On failure the
    // half-filled message is simply discarded and the reason becomes the QString alternative of
    // the result.
    google::protobuf::Map<std::string, v1::Value> wire;
    if (auto problem = encodeFields(fields, root, &wire))
        return *problem;
    return decodeFields(wire, root);
}

} // namespace FirestoreValue

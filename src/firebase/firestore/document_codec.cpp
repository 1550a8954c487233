/*
 * Turns a QVariant tree into CBOR bytes and back, each way in one recursive walk that stops at the
 * first fault. encode() runs an Encoder that appends to a buffer and reports a problem text;
 * decode() runs a Decoder that returns the value or keeps the reason in m_error. Both pick a
 * branch by the kind of the current item and pass down a depth that grows by one per list or map.
 * The two classes share the tags, the order of the fields behind them and MaxDepth, so a change to
 * what one writes needs its match in the other.
 */
#include "firebase/firestore/document_codec.h"

#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QStringList>
#include <limits>

namespace DocumentCodec {
namespace {

// Ours, from the range anyone may use ("OST" and a number): no CBOR library gives them meaning.
constexpr QCborTag TimestampTag{0x4F535401};
// A reference is this tag and a text; the other two tags stand before an array of two numbers.
// Stored bytes carry the tag numbers, so after a change of one the documents already written fail
// as "unknown tag".
constexpr QCborTag ReferenceTag{0x4F535402};
constexpr QCborTag GeoPointTag{0x4F535403};

class Encoder
{
public:
    // The writer appends straight to `out`, which must outlive this object.
    explicit Encoder(QByteArray *out) : m_writer(out) {}

    // Returns the problem, so nullopt means success here, while in the Decoder nullopt means
    // failure. After a problem the output may end inside an open array or map or behind a lone
    // tag; encode() then drops the whole buffer.
    std::optional<QString> value(const QVariant &value, int depth)
    {
        switch (firestoreValueKind(value)) {
        case FirestoreValueKind::Null:
            m_writer.append(nullptr);
            return std::nullopt;
        case FirestoreValueKind::Boolean:
            m_writer.append(value.toBool());
            return std::nullopt;
        case FirestoreValueKind::Integer:
            m_writer.append(value.toLongLong());
            return std::nullopt;
        case FirestoreValueKind::TooLargeInteger:
            return QStringLiteral("an integer beyond the 64-bit signed range");
        case FirestoreValueKind::Double:
            // A whole number such as 3.0 is still written as a floating-point item, so it comes
            // back as a double and not as the integer 3.
            m_writer.append(value.toDouble());
            return std::nullopt;
        case FirestoreValueKind::String:
            return text(value.toString());
        case FirestoreValueKind::Bytes:
            m_writer.append(value.toByteArray());
            return std::nullopt;
        case FirestoreValueKind::Array:
            return list(value.toList(), depth);
        case FirestoreValueKind::Map:
            return map(value.toMap(), depth);
        case FirestoreValueKind::Hash:
            return map(value.toHash(), depth);
        case FirestoreValueKind::Timestamp: {
            const auto time = value.value<FirestoreTimestamp>();
            // A CBOR tag applies to the item that follows it, so it goes before the array.
            // tagged() reads the seconds first, then the nanoseconds.
            m_writer.append(TimestampTag);
            m_writer.startArray(2);
            m_writer.append(time.seconds);
            m_writer.append(qint64(time.nanos));
            m_writer.endArray();
            return std::nullopt;
        }
        case FirestoreValueKind::Reference:
            m_writer.append(ReferenceTag);
            return text(value.value<FirestoreReference>().path);
        case FirestoreValueKind::GeoPoint: {
            const auto point = value.value<FirestoreGeoPoint>();
            m_writer.append(GeoPointTag);
            m_writer.startArray(2);
            m_writer.append(point.latitude);
            m_writer.append(point.longitude);
            m_writer.endArray();
            return std::nullopt;
        }
        case FirestoreValueKind::Unsupported:
            break;
        }
        // Names only the type, so the value itself stays out of the error text.
        return QStringLiteral("a value of type %1").arg(QLatin1String(value.metaType().name()));
    }

private:
    // String values, reference paths and field names all pass through here, so the surrogate check
    // covers the three of them.
    std::optional<QString> text(const QString &text)
    {
        // UTF-8 has no form for a lone surrogate: it would come back as another character.
        if (!QStringView(text).isValidUtf16())
            return QStringLiteral("a text with a lone surrogate");
        m_writer.append(QStringView(text));
        return std::nullopt;
    }

    std::optional<QString> list(const QVariantList &items, int depth)
    {
        // The outermost container has depth 0, so 64 nested ones pass and the 65th, at depth 64,
        // is refused. map() and the Decoder's enter() use the same limit.
        if (depth >= MaxDepth)
            return QStringLiteral("lists and maps nested deeper than %1").arg(MaxDepth);
        // The length is written up front, so exactly that many items must follow before
        // endArray().
        m_writer.startArray(items.size());
        for (const QVariant &item : items) {
            if (auto problem = value(item, depth + 1))
                return problem;
        }
        m_writer.endArray();
        return std::nullopt;
    }

    // Serves QVariantMap and QVariantHash alike, as both iterators have key() and value(). A map
    // writes its fields in key order, a hash in its own order, so equal hashes may give different
    // bytes; decoding does not depend on the order.
    template <typename Map> std::optional<QString> map(const Map &fields, int depth)
    {
        if (depth >= MaxDepth)
            return QStringLiteral("lists and maps nested deeper than %1").arg(MaxDepth);
        m_writer.startMap(fields.size());
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            if (auto problem = text(it.key()))
                return problem;
            if (auto problem = value(it.value(), depth + 1))
                return problem;
        }
        m_writer.endMap();
        return std::nullopt;
    }

    QCborStreamWriter m_writer;
};

class Decoder
{
public:
    // The reader works on the caller's bytes without a copy, so they must stay valid as long as
    // this object. m_size is kept for the check in document() that nothing is left over.
    explicit Decoder(QByteArrayView cbor) : m_reader(cbor.data(), cbor.size()), m_size(cbor.size())
    {
    }

    std::optional<QVariant> document()
    {
        // One value must use up the whole input. For the two bytes 01 02 the integer 1 ends at
        // offset 1 while the size is 2, so the input is refused.
        std::optional<QVariant> result = value(0);
        if (result && m_reader.currentOffset() != m_size)
            return fail(QStringLiteral("bytes after the value"));
        return result;
    }

    QString error() const { return m_error; }

private:
    // The first reason wins, as the innermost call knows the most. When integer() refuses the
    // seconds of a timestamp for their range, the later "a malformed timestamp" from tagged() does
    // not replace that text. Returns nullopt so that callers can fail in one statement.
    std::optional<QVariant> fail(const QString &why)
    {
        if (m_error.isEmpty())
            m_error = why;
        return std::nullopt;
    }

    std::optional<QVariant> readerFailed()
    {
        return fail(QStringLiteral("malformed data (%1) at byte %2")
                        .arg(m_reader.lastError().toString())
                        .arg(m_reader.currentOffset()));
    }

    // Advances past a scalar; false when that finds the data broken.
    bool next() { return m_reader.next() || m_reader.lastError() == QCborError::NoError; }

    // Reads one item with all it contains and leaves the reader behind it; list() and map() rely
    // on that to find their next item.
    std::optional<QVariant> value(int depth)
    {
        // Must come before type(), which means nothing on a broken reader. Empty input ends here
        // too.
        if (m_reader.lastError() != QCborError::NoError || !m_reader.isValid())
            return readerFailed();
        switch (m_reader.type()) {
        case QCborStreamReader::UnsignedInteger:
        case QCborStreamReader::NegativeInteger: {
            const std::optional<qint64> n = integer();
            return n ? std::optional(QVariant(*n)) : std::nullopt;
        }
        case QCborStreamReader::Double: {
            // The number is read before next(), which moves the reader off it.
            const double d = m_reader.toDouble();
            if (!next())
                return readerFailed();
            return QVariant(d);
        }
        case QCborStreamReader::TextString: {
            const std::optional<QString> s = text();
            return s ? std::optional(QVariant(*s)) : std::nullopt;
        }
        case QCborStreamReader::ByteString:
            return bytes();
        case QCborStreamReader::SimpleType:
            return simple();
        case QCborStreamReader::Array:
            return list(depth);
        case QCborStreamReader::Map:
            return map(depth);
        case QCborStreamReader::Tag:
            return tagged(depth);
        // Floats narrower than 64 bits land here, since the Encoder writes floating-point numbers
        // as doubles.
        default:
            return fail(QStringLiteral("a kind of value this store never writes at byte %1")
                            .arg(m_reader.currentOffset()));
        }
    }

    // The caller must have made sure that the reader is on an integer: whatever is not unsigned is
    // taken as negative. CBOR keeps the sign apart from a 64-bit magnitude, so both signs can
    // exceed qint64 and are checked before the cast.
    std::optional<qint64> integer()
    {
        std::optional<qint64> result;
        if (m_reader.isUnsignedInteger()) {
            const quint64 n = m_reader.toUnsignedInteger();
            if (n <= quint64(std::numeric_limits<qint64>::max()))
                result = qint64(n);
        } else {
            // The magnitude: -1 is 1; -2^64 wraps to 0.
            const quint64 n = quint64(m_reader.toNegativeInteger());
            // The + 1 lets in the lowest qint64, -2^63, whose magnitude is one above the maximum.
            // The subtraction is unsigned: for -1, 0 - 1 gives 2^64 - 1, which casts to -1. Zero
            // is the wrapped -2^64 and is refused.
            if (n != 0 && n <= quint64(std::numeric_limits<qint64>::max()) + 1)
                result = qint64(0 - n);
        }
        if (!result) {
            fail(QStringLiteral("an integer beyond the 64-bit signed range"));
            return std::nullopt;
        }
        if (!next()) {
            readerFailed();
            return std::nullopt;
        }
        return result;
    }

    std::optional<QString> text()
    {
        // map() and tagged() call this without looking at the type, so an integer as a field name
        // is refused here.
        if (!m_reader.isString()) {
            fail(QStringLiteral("a text expected at byte %1").arg(m_reader.currentOffset()));
            return std::nullopt;
        }
        QString result;
        // A string may arrive in several chunks. Reading up to its end also moves the reader past
        // it, so no next() follows; on an error the chunks joined so far are dropped.
        auto chunk = m_reader.readString();
        while (chunk.status == QCborStreamReader::Ok) {
            result += chunk.data;
            chunk = m_reader.readString();
        }
        if (chunk.status == QCborStreamReader::Error) {
            readerFailed();
            return std::nullopt;
        }
        return result;
    }

    std::optional<QVariant> bytes()
    {
        QByteArray result;
        auto chunk = m_reader.readByteArray();
        while (chunk.status == QCborStreamReader::Ok) {
            result += chunk.data;
            chunk = m_reader.readByteArray();
        }
        if (chunk.status == QCborStreamReader::Error)
            return readerFailed();
        return QVariant(result);
    }

    std::optional<QVariant> simple()
    {
        QVariant result;
        // A stored null becomes a valid QVariant that holds nullptr, which differs from a
        // default-made, invalid QVariant. Other simple values, such as CBOR's undefined, are
        // refused below.
        if (m_reader.isNull())
            result = QVariant::fromValue(nullptr);
        else if (m_reader.isBool())
            result = QVariant(m_reader.toBool());
        else
            return fail(QStringLiteral("a simple value this store never writes at byte %1")
                            .arg(m_reader.currentOffset()));
        if (!next())
            return readerFailed();
        return result;
    }

    // Enters the container at the reader; false when too deep or broken.
    bool enter(int depth)
    {
        // Checked before entering, so the recursion stays bounded whatever nesting the bytes
        // claim.
        if (depth >= MaxDepth) {
            fail(QStringLiteral("lists and maps nested deeper than %1").arg(MaxDepth));
            return false;
        }
        if (!m_reader.enterContainer()) {
            readerFailed();
            return false;
        }
        return true;
    }

    // The loops in list() and map() stop at the end of the container and also at a reader error;
    // the check of lastError() tells the two apart, so a cut-off list does not pass as a shorter
    // one.
    bool leave()
    {
        if (m_reader.lastError() != QCborError::NoError || !m_reader.leaveContainer()) {
            readerFailed();
            return false;
        }
        return true;
    }

    std::optional<QVariant> list(int depth)
    {
        if (!enter(depth))
            return std::nullopt;
        // The declared length is not trusted for a reservation: it may promise more than is there.
        QVariantList items;
        while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext()) {
            std::optional<QVariant> item = value(depth + 1);
            if (!item)
                return std::nullopt;
            items.append(std::move(*item));
        }
        if (!leave())
            return std::nullopt;
        return QVariant(items);
    }

    std::optional<QVariant> map(int depth)
    {
        if (!enter(depth))
            return std::nullopt;
        QVariantMap fields;
        while (m_reader.lastError() == QCborError::NoError && m_reader.hasNext()) {
            std::optional<QString> key = text();
            if (!key)
                return std::nullopt;
            std::optional<QVariant> field = value(depth + 1);
            if (!field)
                return std::nullopt;
            // insert() would silently replace the earlier value: {a: 1, a: 2} would come back as
            // {a: 2}.
            if (fields.contains(*key))
                return fail(QStringLiteral("a field name twice in one map"));
            fields.insert(*key, std::move(*field));
        }
        if (!leave())
            return std::nullopt;
        return QVariant(fields);
    }

    std::optional<QVariant> tagged(int depth)
    {
        const QCborTag tag = m_reader.toTag();
        // On a tag, next() steps onto the tagged item, so toTag() has to be called first.
        if (!next())
            return readerFailed();
        if (tag == ReferenceTag) {
            const std::optional<QString> path = text();
            return path ? std::optional(QVariant::fromValue(FirestoreReference{*path}))
                        : std::nullopt;
        }
        if (tag != TimestampTag && tag != GeoPointTag)
            return fail(QStringLiteral("unknown tag %1").arg(quint64(tag)));
        // With exactly two items declared, leave() finds the end of the array after the two reads
        // below. isLengthKnown() is asked first because length() has no answer for an open-ended
        // array.
        if (m_reader.type() != QCborStreamReader::Array || !m_reader.isLengthKnown() ||
            m_reader.length() != 2)
            return fail(
                QStringLiteral("a tagged pair expected at byte %1").arg(m_reader.currentOffset()));
        if (!enter(depth))
            return std::nullopt;
        QVariant result;
        if (tag == TimestampTag) {
            std::optional<qint64> seconds, nanos;
            if (m_reader.isInteger())
                seconds = integer();
            if (seconds && m_reader.isInteger())
                nanos = integer();
            // An empty `nanos` covers a failure of the seconds as well, as it is read only after
            // them; so both hold a value further down. The range is that of the qint32 it is cast
            // to.
            if (!nanos || *nanos < std::numeric_limits<qint32>::min() ||
                *nanos > std::numeric_limits<qint32>::max())
                return fail(QStringLiteral("a malformed timestamp"));
            result = QVariant::fromValue(FirestoreTimestamp{*seconds, qint32(*nanos)});
        } else {
            // `longitude` stays set only if both numbers were doubles and the reader got past
            // them, so testing it alone is enough. A pair that starts with the integer 1 fails the
            // first isDouble().
            std::optional<double> latitude, longitude;
            if (m_reader.isDouble()) {
                latitude = m_reader.toDouble();
                if (next() && m_reader.isDouble()) {
                    longitude = m_reader.toDouble();
                    if (!next())
                        longitude.reset();
                }
            }
            if (!longitude)
                return fail(QStringLiteral("a malformed geo point"));
            result = QVariant::fromValue(FirestoreGeoPoint{*latitude, *longitude});
        }
        if (!leave())
            return std::nullopt;
        return result;
    }

    QCborStreamReader m_reader;
    qsizetype m_size;
    QString m_error;
};

} // namespace

// `error` may be null and is written only on failure.
std::optional<QByteArray> encode(const QVariant &value, QString *error)
{
    QByteArray out;
    if (auto problem = Encoder(&out).value(value, 0)) {
        if (error)
            *error = QStringLiteral("cannot be stored: %1").arg(*problem);
        return std::nullopt;
    }
    return out;
}

// Test the optional for failure, not the QVariant in it: a stored null is a successful result.
std::optional<QVariant> decode(QByteArrayView cbor, QString *error)
{
    Decoder decoder(cbor);
    std::optional<QVariant> result = decoder.document();
    if (!result && error)
        *error = decoder.error();
    return result;
}

} // namespace DocumentCodec

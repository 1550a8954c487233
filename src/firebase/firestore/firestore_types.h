#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <compare>
#include <limits>

// Firestore values as the program sees them: a QVariant tree. null is std::nullptr_t, boolean
// bool, integer qint64, double double, string QString, bytes QByteArray, array QVariantList,
// map QVariantMap; the kinds Qt has no type for are the three structs below.

struct FirestoreTimestamp
{
    qint64 seconds = 0;
    qint32 nanos = 0; // 0..999,999,999

    auto operator<=>(const FirestoreTimestamp &) const = default;
};

// A reference to another document, as its path relative to the database ("users/u/x/y").
struct FirestoreReference
{
    QString path;

    bool operator==(const FirestoreReference &) const = default;
};

struct FirestoreGeoPoint
{
    double latitude = 0;
    double longitude = 0;

    bool operator==(const FirestoreGeoPoint &) const = default;
};

// What the service must find before it applies a write, else it refuses the whole commit with
// FAILED_PRECONDITION: anything (none), no document (a create), or the document at exactly the
// version an edit started from. An update time of zero stands for the result of this client's
// earlier write of the document, not acknowledged yet: it becomes that write's version once the
// service has it.
//
// AsSeen is only asked for, never sent: the client puts in its place the document as its view
// shows it when the write is made (the version there, none, or its own write still waiting),
// or nothing when it has no view of the collection. AsSeenOrMissing asks for no document where
// the client has no view: for a document written whole from what was read of it, which a
// conflict resolver merges with the service's when that turns out to exist.
struct WritePrecondition
{
    enum class Kind
    {
        None,
        Missing,
        UpdatedAt,
        AsSeen,
        AsSeenOrMissing,
    };
    Kind kind = Kind::None;
    FirestoreTimestamp updateTime; // for UpdatedAt

    static WritePrecondition missing() { return {Kind::Missing, {}}; }
    static WritePrecondition updatedAt(FirestoreTimestamp time) { return {Kind::UpdatedAt, time}; }
    static WritePrecondition asSeen() { return {Kind::AsSeen, {}}; }
    static WritePrecondition asSeenOrMissing() { return {Kind::AsSeenOrMissing, {}}; }
    bool isAsked() const { return kind == Kind::AsSeen || kind == Kind::AsSeenOrMissing; }
    // After this client's earlier write of the document (see above).
    static WritePrecondition afterOwnWrite() { return {Kind::UpdatedAt, {}}; }
    bool isAfterOwnWrite() const
    {
        return kind == Kind::UpdatedAt && updateTime == FirestoreTimestamp{};
    }
    bool operator==(const WritePrecondition &) const = default;
};

Q_DECLARE_METATYPE(FirestoreTimestamp)
Q_DECLARE_METATYPE(FirestoreReference)
Q_DECLARE_METATYPE(FirestoreGeoPoint)

// What a QVariant given as a value stands for, for the encoders (the wire's and the local
// store's), so that both take the same values in the same way. Every integer type is Integer;
// an unsigned one past qint64's range is TooLargeInteger.
enum class FirestoreValueKind
{
    Null,
    Boolean,
    Integer,
    TooLargeInteger,
    Double,
    String,
    Bytes,
    Array,
    Map,
    Hash,
    Timestamp,
    Reference,
    GeoPoint,
    Unsupported,
};

inline FirestoreValueKind firestoreValueKind(const QVariant &value)
{
    const int type = value.metaType().id();
    if (!value.isValid() || type == QMetaType::fromType<std::nullptr_t>().id())
        return FirestoreValueKind::Null;
    switch (type) {
    case QMetaType::Bool:
        return FirestoreValueKind::Boolean;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return FirestoreValueKind::Integer;
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong() > quint64(std::numeric_limits<qint64>::max())
                   ? FirestoreValueKind::TooLargeInteger
                   : FirestoreValueKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return FirestoreValueKind::Double;
    case QMetaType::QString:
        return FirestoreValueKind::String;
    case QMetaType::QByteArray:
        return FirestoreValueKind::Bytes;
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return FirestoreValueKind::Array;
    case QMetaType::QVariantMap:
        return FirestoreValueKind::Map;
    case QMetaType::QVariantHash:
        return FirestoreValueKind::Hash;
    default:
        break;
    }
    if (type == qMetaTypeId<FirestoreTimestamp>())
        return FirestoreValueKind::Timestamp;
    if (type == qMetaTypeId<FirestoreReference>())
        return FirestoreValueKind::Reference;
    if (type == qMetaTypeId<FirestoreGeoPoint>())
        return FirestoreValueKind::GeoPoint;
    return FirestoreValueKind::Unsupported;
}

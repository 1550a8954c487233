#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <compare>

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

Q_DECLARE_METATYPE(FirestoreTimestamp)
Q_DECLARE_METATYPE(FirestoreReference)
Q_DECLARE_METATYPE(FirestoreGeoPoint)

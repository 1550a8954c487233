#pragma once

#include "firebase/firestore/firestore_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <cstring>

// Value trees compared as the data means them: the same kind at every node (an integer is not a
// double), doubles bit for bit (so NaN equals itself and -0.0 is not 0.0), and a value of no
// kind (an invalid QVariant, which only the query pipelines make) equal to null, which is what
// writing it produces.
namespace ValueTrees {

inline bool isNull(const QVariant &value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

inline bool same(const QVariant &a, const QVariant &b)
{
    if (isNull(a) || isNull(b))
        return isNull(a) && isNull(b);
    if (a.metaType() != b.metaType())
        return false;
    switch (a.metaType().id()) {
    case QMetaType::Double: {
        const double x = a.toDouble(), y = b.toDouble();
        return std::memcmp(&x, &y, sizeof x) == 0;
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList(), y = b.toList();
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!same(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    case QMetaType::QVariantMap: {
        const QVariantMap x = a.toMap(), y = b.toMap();
        if (x.keys() != y.keys())
            return false;
        for (auto it = x.cbegin(); it != x.cend(); ++it) {
            if (!same(it.value(), y.value(it.key())))
                return false;
        }
        return true;
    }
    default:
        break;
    }
    if (a.metaType() == QMetaType::fromType<FirestoreTimestamp>())
        return a.value<FirestoreTimestamp>() == b.value<FirestoreTimestamp>();
    if (a.metaType() == QMetaType::fromType<FirestoreReference>())
        return a.value<FirestoreReference>() == b.value<FirestoreReference>();
    if (a.metaType() == QMetaType::fromType<FirestoreGeoPoint>()) {
        const auto x = a.value<FirestoreGeoPoint>(), y = b.value<FirestoreGeoPoint>();
        return same(x.latitude, y.latitude) && same(x.longitude, y.longitude);
    }
    return a == b;
}

// For a failure message: the tree with each node's kind.
inline QString describe(const QVariant &value)
{
    const QString kind = QString::fromLatin1(value.metaType().name());
    switch (value.metaType().id()) {
    case QMetaType::QVariantList: {
        QStringList items;
        for (const QVariant &item : value.toList())
            items << describe(item);
        return '[' + items.join(", ") + ']';
    }
    case QMetaType::QVariantMap: {
        QStringList fields;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            fields << it.key() + ": " + describe(it.value());
        return '{' + fields.join(", ") + '}';
    }
    default:
        break;
    }
    if (value.metaType() == QMetaType::fromType<FirestoreTimestamp>()) {
        const auto t = value.value<FirestoreTimestamp>();
        return QStringLiteral("timestamp(%1, %2)").arg(t.seconds).arg(t.nanos);
    }
    if (value.metaType() == QMetaType::fromType<FirestoreReference>())
        return "reference(" + value.value<FirestoreReference>().path + ')';
    if (value.metaType() == QMetaType::fromType<FirestoreGeoPoint>()) {
        const auto p = value.value<FirestoreGeoPoint>();
        return QStringLiteral("geo(%1, %2)").arg(p.latitude).arg(p.longitude);
    }
    return kind + '(' + value.toString() + ')';
}

} // namespace ValueTrees

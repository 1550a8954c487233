#pragma once

#include "firebase/firestore/firestore_types.h"

#include <google/firestore/v1/document.pb.h>
#include <optional>
#include <variant>

// Firestore values between the wire and the program: used by the client's layers that speak to
// the service or stand in for it, and by nothing above the client.
namespace FirestoreValue {

namespace v1 = google::firestore::v1;

// "projects/P/databases/D/documents": references are written and read relative to it.
using DatabaseRoot = QString;

QVariant decode(const v1::Value &value, const DatabaseRoot &root);
QVariantMap decodeFields(const google::protobuf::Map<std::string, v1::Value> &fields,
                         const DatabaseRoot &root);

// Fills `out`; on a QVariant of a kind Firestore cannot hold, returns the reason instead.
std::optional<QString> encode(const QVariant &value, const DatabaseRoot &root, v1::Value *out);
std::optional<QString> encodeFields(const QVariantMap &fields, const DatabaseRoot &root,
                                    google::protobuf::Map<std::string, v1::Value> *out);

// The fields as the service will store them and send them back (its kinds, not the
// caller's: an int becomes a qint64, a float a double, a QVariantHash a QVariantMap, ...); or,
// for a value of a kind Firestore cannot hold (a QDateTime among them: times are given as
// FirestoreTimestamp), the reason.
std::variant<QVariantMap, QString> normalizedFields(const QVariantMap &fields,
                                                    const DatabaseRoot &root);

} // namespace FirestoreValue

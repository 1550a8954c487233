#pragma once

#include "firebase/firestore/firestore_types.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <optional>

// Value trees (firestore_types.h) as bytes for the local store: CBOR, with the three structs as
// tags of our own. Lossless for every kind a document holds: integers of any width come back
// as qint64, floats as double, string lists as lists, hashes as maps. Decoding takes only what
// encoding makes, no deeper than MaxDepth; anything else is refused with an error that names
// the fault, never the data.
namespace DocumentCodec {

// Lists and maps inside one another; a document of the service stays far below it.
constexpr int MaxDepth = 64;

std::optional<QByteArray> encode(const QVariant &value, QString *error = nullptr);
std::optional<QVariant> decode(QByteArrayView cbor, QString *error = nullptr);

} // namespace DocumentCodec

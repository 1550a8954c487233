#pragma once

#include "firebase/firestore/firestore_paths.h"

#include <google/firestore/v1/document.pb.h>

// What both fuzz targets check of a document. A failed check prints what broke and aborts,
// which libFuzzer records as a crash with its input.
namespace FuzzChecks {

// The database the documents come from; references below it decode to relative paths.
const DatabaseId &database();

// Protobuf logs every string of invalid UTF-8 it refuses; at millions of inputs that is noise.
void silenceProtobufLog();

// Reads the document as the vault does: its id from the name, every field decoded, then the
// entry. A TypeError with a well-formed message is an expected outcome; any other exception
// escapes and is a finding.
void readEntry(const google::firestore::v1::Document &document);

// What the client writes of decoded data must decode to the same data: the local view of a
// pending write is built that way and must match what the service sends back.
void checkRoundTrip(const google::firestore::v1::Document &document);

} // namespace FuzzChecks

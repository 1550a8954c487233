// Input: a serialized google.firestore.v1.Document, the message every read of the vault
// carries (a watch stream's document change holds one as it is). Parsing the envelope around
// it is the system protobuf's work, not ours, so the bytes go to the document directly.

#include "fuzz_checks.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzChecks::silenceProtobufLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    google::firestore::v1::Document document;
    if (!document.ParseFromArray(data, int(size)))
        return -1; // gRPC drops such a message before the client sees it: not worth keeping
    FuzzChecks::readEntry(document);
    FuzzChecks::checkRoundTrip(document);
    return 0;
}

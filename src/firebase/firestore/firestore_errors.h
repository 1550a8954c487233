#pragma once

#include "core/error.h"

#include <QString>

// Failures of the Firestore client read "[firestore/CODE] MESSAGE", CODE being the service's
// status in the SDKs' spelling ("permission-denied", "unavailable", ...).
namespace FirestoreErrors {

// The gRPC status codes, numbered as on the wire (grpc::StatusCode, google.rpc.Code).
enum Code
{
    Ok = 0,
    Cancelled = 1,
    Unknown = 2,
    InvalidArgument = 3,
    DeadlineExceeded = 4,
    NotFound = 5,
    AlreadyExists = 6,
    PermissionDenied = 7,
    ResourceExhausted = 8,
    FailedPrecondition = 9,
    Aborted = 10,
    OutOfRange = 11,
    Unimplemented = 12,
    Internal = 13,
    Unavailable = 14,
    DataLoss = 15,
    Unauthenticated = 16,
};

QString codeName(int code);
Error error(int code, const QString &message);
// An argument the client refuses before anything is sent.
Error invalidArgument(const QString &message);

// Retrying cannot help: the request itself was refused.
bool isPermanent(int code);
// The same for a write: an aborted commit may succeed when sent again.
bool isPermanentForWrite(int code);

} // namespace FirestoreErrors

// Input: what a person might paste as a one-time code's secret. The bytes are read twice: as
// the protobuf payload of an authenticator export, and as pasted text. Neither may fail other
// than with a message, and every code read must write out as an address that reads back the
// same.

#include "core/one_time_code.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

[[noreturn]] void broken(const char *what)
{
    std::fprintf(stderr, "fuzz_one_time_code: %s\n", what);
    std::abort();
}

void checkReadsBack(const OneTimeCode &code)
{
    if (code.secret.isEmpty() || (code.digits != 6 && code.digits != 8) ||
        code.period.count() < 1)
        broken("a code without a secret, or with impossible digits or period");
    const std::optional<OneTimeCode> back = OneTimeCode::fromText(code.toUri());
    if (!back || !(*back == code))
        broken("a code whose address does not read back the same");
    if (code.codeAt(std::chrono::seconds(1700000000)).size() != code.digits)
        broken("a code of the wrong length");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto migrated = OneTimeCode::fromMigration(
        QStringLiteral("otpauth-migration://offline?data=") +
            QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding)
                                    .replace('-', "%2B")
                                    .replace('_', "%2F")),
        &error);
    if (migrated) {
        for (const OneTimeCode &code : *migrated)
            checkReadsBack(code);
    } else if (error.isEmpty()) {
        broken("an export refused without a message");
    }
    error.clear();
    if (const auto pasted = OneTimeCode::fromText(QString::fromUtf8(bytes), &error))
        checkReadsBack(*pasted);
    else if (error.isEmpty())
        broken("a paste refused without a message");
    return 0;
}

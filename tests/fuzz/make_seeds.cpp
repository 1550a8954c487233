// Writes the seed corpus of fuzz_document into the folder given: documents as the program
// writes them, through the same encoding, with the map keys in a fixed order so that the files
// only change when the documents do.

#include "firebase/firestore/firestore_value.h"
#include "fuzz_checks.h"
#include "models/password_entry.h"

#include <QDir>
#include <QFile>
#include <cstdio>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/io/zero_copy_stream_impl_lite.h>

namespace {

namespace v1 = google::firestore::v1;

// Only the id and the one-time-code flag vary between the seeds; the other texts are fixed.
// Callers get a plain map, so they can put awkward values over single keys before it is encoded.
QVariantMap entry(const QString &id, bool otp)
{
    return PasswordEntry(id, QStringLiteral("Example"), QStringLiteral("https://example.com"),
                         QStringLiteral("ada@example.com"), QStringLiteral("+44 20 7946 0000"),
                         QStringLiteral("ada"), QStringLiteral("correct horse battery staple"), otp,
                         QStringLiteral("recovery codes in the safe"))
        .toMap();
}

// Returns false when the encoder refuses a value, when the file cannot be opened and when fewer
// bytes are written than asked. Only the first of these prints a message here.
bool write(const QDir &dir, const QString &name, const QString &id, const QVariantMap &data)
{
    const DatabaseId &database = FuzzChecks::database();
    v1::Document document;
    document.set_name(
        database.documentName(QStringLiteral("users/u1/passwords/") + id).toStdString());
    // The encoder answers with a problem text on failure and nothing on success, so an engaged
    // optional is the error branch.
    if (auto problem = FirestoreValue::encodeFields(data, database.documentsRoot(),
                                                    document.mutable_fields())) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(*problem));
        return false;
    }
    // Fixed seconds instead of the clock: the current time would change the seed files on each
    // run.
    document.mutable_update_time()->set_seconds(1'700'000'000);
    document.mutable_create_time()->set_seconds(1'690'000'000);

    std::string bytes;
    {
        // Both streams must be destroyed before `bytes` is used: the coded stream gives the unused
        // part of its buffer back in its destructor, and until then the string may be longer than
        // the message.
        google::protobuf::io::StringOutputStream stream(&bytes);
        google::protobuf::io::CodedOutputStream coded(&stream);
        // Protobuf leaves the order of map entries open; deterministic mode sorts them by key.
        coded.SetSerializationDeterministic(true);
        document.SerializeToCodedStream(&coded);
    }
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // `write` returns -1 on error and a smaller count on a short write; comparing with the full
    // size catches both.
    return file.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    // The folder is not created here. If it does not exist, opening the first seed fails and the
    // program returns 1.
    const QDir dir(QString::fromLocal8Bit(argv[1]));

    QVariantMap unicode = entry(QStringLiteral("e3"), false);
    unicode[QStringLiteral("siteName")] = QStringLiteral("Bücherei 📚 مكتبة");
    // An accented letter, a zero-width joiner inside the word and a character beyond U+FFFF, which
    // takes two QChars but four bytes of UTF-8.
    unicode[QStringLiteral("password")] = QStringLiteral("p\u00e4ss\u200dw\u00f6rd\U0001F511");

    QVariantMap wrongKind = entry(QStringLiteral("e4"), false);
    // Text where the entry otherwise has a boolean. It still encodes, as a string value, so the
    // mismatch is met by whoever reads the document.
    wrongKind[QStringLiteral("isOtpEnabled")] = QStringLiteral("true");

    // Every other kind, under keys the entry ignores and under one it reads.
    QVariantMap kinds = entry(QStringLiteral("e5"), true);
    kinds[QStringLiteral("number")] = QVariant::fromValue(nullptr);
    kinds[QStringLiteral("count")] = qint64(-42);
    kinds[QStringLiteral("ratio")] = 0.5;
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    kinds[QStringLiteral("raw")] = QByteArray("\x00\xff\x10", 3);
    kinds[QStringLiteral("created")] = QVariant::fromValue(FirestoreTimestamp{1'700'000'000, 5});
    kinds[QStringLiteral("owner")] = QVariant::fromValue(FirestoreReference{"users/u1"});
    kinds[QStringLiteral("where")] = QVariant::fromValue(FirestoreGeoPoint{51.5, -0.12});
    kinds[QStringLiteral("tags")] = QVariantList{QStringLiteral("work"), true, qint64(3)};
    kinds[QStringLiteral("history")] =
        QVariantMap{{QStringLiteral("previous"),
                     QVariantMap{{QStringLiteral("password"), QStringLiteral("old")}}}};

    // Gives a document with a name and times but no fields.
    QVariantMap empty;

    // The chain stops at the first failure, so the seeds after it are not written.
    const bool ok = write(dir, QStringLiteral("entry"), QStringLiteral("e1"),
                          entry(QStringLiteral("e1"), false)) &&
                    write(dir, QStringLiteral("entry_otp"), QStringLiteral("e2"),
                          entry(QStringLiteral("e2"), true)) &&
                    write(dir, QStringLiteral("unicode"), QStringLiteral("e3"), unicode) &&
                    write(dir, QStringLiteral("wrong_kind"), QStringLiteral("e4"), wrongKind) &&
                    write(dir, QStringLiteral("all_kinds"), QStringLiteral("e5"), kinds) &&
                    write(dir, QStringLiteral("empty"), QStringLiteral("e6"), empty);
    return ok ? 0 : 1;
}

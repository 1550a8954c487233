#pragma once

#include "models/password_entry.h"

#include <QByteArrayView>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <variant>

// What a file exported by another password manager or a browser becomes in this vault: the
// format is told by the header row (columns looked up by name, in any order), each row is
// mapped to the nine fields, and rows already in the vault are set aside. Nothing is written
// here.
namespace VaultImport {

// Larger files are refused before they are read.
inline constexpr qint64 MaxFileBytes = 50 * 1024 * 1024;
// Entries one import takes; the rows past them are rejected. Memory stays bounded however many
// tiny rows a file holds.
inline constexpr int MaxEntries = 100'000;
// Rejected rows kept with their reasons for the preview; the count stays exact.
inline constexpr int MaxRejectedShown = 1'000;

struct Rejected
{
    int line = 0; // 1-based; for a JSON file, the item's position in its list
    QString reason;

    bool operator==(const Rejected &) const = default;
};

// What planning found. It holds passwords and one-time code secrets: the texts that it alone
// holds are wiped when it goes (a copy leaves them to the last holder).
struct Plan
{
    Plan() = default;
    Plan(const Plan &) = default;
    Plan(Plan &&) noexcept = default;
    Plan &operator=(const Plan &) = default;
    Plan &operator=(Plan &&) noexcept = default;
    ~Plan();

    QString format; // "Bitwarden (CSV)"
    // To be added, in the file's order, their ids still empty (assignIds gives them one),
    // except entries of this vault's own export whose id is free.
    QList<PasswordEntry> entries;
    // Beside each entry, its one-time code secret as a normalised otpauth:// URI; empty for none.
    QList<QString> codes;
    int duplicates = 0;       // the same as an entry of the vault, or of an earlier row
    QList<Rejected> rejected; // the first MaxRejectedShown of them
    int rejectedCount = 0;    // all of them
    int totpDropped = 0;      // TOTP secrets not kept: they could not be read as one
};

// Told, on the thread that plans, how far it has come: `done` of `total` (bytes of the text, or
// items of a JSON list). Planning stops when it answers false. Asked once a row.
using Progress = std::function<bool(qint64 done, qint64 total)>;

// Said when planning was stopped through its Progress.
inline constexpr char Stopped[] = "Reading the file was cancelled";

// The file's whole content, or why it cannot be imported at all ("Line 3: ..."). Touches no
// object of another thread: it may run on a worker.
std::variant<Plan, QString> plan(QByteArrayView bytes, const QList<PasswordEntry> &vault,
                                 const Progress &progress = {});

// Reads the file at `path` (refusing one over MaxFileBytes) and plans it; the bytes read are
// wiped once planned.
std::variant<Plan, QString> planFile(const QString &path, const QList<PasswordEntry> &vault,
                                     const Progress &progress = {});

// `count` new ids by the entry dialog's rule: the whole milliseconds since the epoch as decimal
// text, counting on from `nowMs` past every id in `taken`.
QStringList assignIds(int count, qint64 nowMs, const QSet<QString> &taken);

// The same entry under another id.
PasswordEntry withId(const PasswordEntry &entry, const QString &id);

// The entries with the ids given to those that have none, in order.
QList<PasswordEntry> withIds(const QList<PasswordEntry> &entries, qint64 nowMs,
                             const QSet<QString> &taken);

} // namespace VaultImport

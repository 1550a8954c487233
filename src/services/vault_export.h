#pragma once

#include "models/password_entry.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>

// The vault as a file the person keeps: not encrypted, so written only where they chose, whole
// or not at all, readable by its owner alone.
namespace VaultExport {

enum class Format
{
    Csv,  // a header row of the nine field names and "totp", then a row an entry
    Json, // an array of the entries' document form, with "totp" where there is a secret
};

// `codes`: the entries' one-time code secrets (otpauth:// URIs) by entry id.
QByteArray encode(const QList<PasswordEntry> &entries, Format format,
                  const QHash<QString, QString> &codes = {});

// Writes `bytes` to a temporary file beside `path`, owner-only from its creation (0600 where the
// file system has such permissions, whatever the umask), and renames it over `path` (or over
// the file a link at `path` points to): a reader never sees half a file, and a file that was
// there stays as it was when this fails. The error's text, if any.
std::optional<QString> writeFile(const QString &path, const QByteArray &bytes);

} // namespace VaultExport

#pragma once

#include "models/password_entry.h"
#include "services/vault_import.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The hand-written files of tests/services/import_fixtures, one a format, and what each must
// become: the entries in the file's order (ids still empty) and the rows set aside.
struct ImportFixture
{
    QString file;
    QString format;
    QList<PasswordEntry> entries;
    QList<VaultImport::Rejected> rejected;
    int totpDropped = 0;
};

Q_DECLARE_METATYPE(ImportFixture)

inline QString importFixturePath(const QString &file)
{
    return QStringLiteral(OSTREL_IMPORT_FIXTURES "/") + file;
}

// An entry of a fixture: no id yet, no phone number (no format has one).
inline PasswordEntry imported(const QString &siteName, const QString &siteAddress,
                              const QString &email, const QString &nickName,
                              const QString &password, bool otp, const QString &notes)
{
    return PasswordEntry({}, siteName, siteAddress, email, {}, nickName, password, otp, notes);
}

inline QList<ImportFixture> importFixtures()
{
    return {
        {"chrome.csv",
         "Chrome, Edge or Brave (CSV)",
         {imported("Example Mail", "https://mail.example.com/login", "ada@example.com", "",
                   "p,ss\"word", false, "first note"),
          imported("shop.example.org", "https://shop.example.org/cart", "", "adalovelace",
                   "shop-pass-1", false, ""),
          imported("Forum", "https://forum.example.net", "", "ada_l", "forum pass", false,
                   "two\r\nlines")},
         {},
         0},
        {"bitwarden.csv",
         "Bitwarden (CSV)",
         {imported("Team Chat", "https://chat.example.com", "grace@example.com", "", "chat-pass-9",
                   true, "chat notes\nhttps://chat-backup.example.com"),
          imported("Build Server", "https://ci.example.dev", "", "builder", "ci-pass-2", false,
                   "")},
         {{3, "a Bitwarden \"note\" item; only logins are imported"}},
         1},
        {"bitwarden.json",
         "Bitwarden (JSON)",
         {imported("Photo Share", "https://photos.example.com", "mia@example.org", "", "ph0to-pass",
                   true, "album notes\nhttps://cdn.example.com"),
          imported("bank.example.co.uk", "https://bank.example.co.uk/signin", "", "mia.k", "b4nk",
                   false, "")},
         {{2, "not a login (a secure note, a card or an identity); only logins are imported"}},
         1},
        {"firefox.csv",
         "Firefox (CSV)",
         {imported("news.example.com", "https://news.example.com", "reader@example.net", "",
                   "n3ws-pass", false, ""),
          imported("git.example.io", "https://git.example.io", "", "octo", "g1t pass", false, "")},
         {},
         0},
        {"keepassxc.csv",
         "KeePassXC (CSV)",
         {imported("Cloud Drive", "https://drive.example.com", "sam@example.com", "", "dr1ve!",
                   true, "line one\nline two"),
          imported("Game Portal", "", "", "samplays", "g@me", false, "")},
         {},
         1},
        {"lastpass.csv",
         "LastPass (CSV)",
         {imported("Travel Site", "https://travel.example.com", "lee@example.com", "", "tr4vel",
                   false, "frequent flyer"),
          imported("Gym Locker", "", "", "", "", false, "Locker combo 12-34-56"),
          imported("Tax Portal", "https://tax.example.gov", "", "lee.t", "t4x-pass", true, "")},
         {},
         1},
        {"onepassword.csv",
         "1Password (CSV)",
         {imported("Video Stream", "https://video.example.tv", "kim@example.com", "", "str3am",
                   false, "watch list"),
          imported("Code Host", "https://code.example.dev", "", "kimdev", "c0de", true, "")},
         {},
         1},
        {"protonpass.csv",
         "Proton Pass (CSV)",
         {imported("Map Service", "https://maps.example.com", "jo@example.com", "jo_maps", "m4ps",
                   false, ""),
          imported("Passport Info", "", "", "", "", false, "Number in the safe"),
          imported("calendar.example.com", "https://calendar.example.com/app", "jo@example.org", "",
                   "c4l", true, "meeting notes")},
         {{5, "a Proton Pass \"creditCard\" item; only logins and notes are imported"}},
         1},
    };
}

// Entries whose texts an export and its import easily get wrong: commas, quotes, line breaks
// of both kinds, blanks at the ends of a password, emoji, right-to-left text, empty fields.
inline QList<PasswordEntry> awkwardEntries()
{
    return {
        PasswordEntry("1700000000000", "Mail, \"Work\"", "https://mail.example.com", "a@b.example",
                      "+91 98765 43210", "ada", " pass, \"with\" blanks ", true,
                      "line 1\nline 2\r\nline 3"),
        PasswordEntry("1700000000001",
                      QString::fromUtf8("\xD7\x93\xD7\x95\xD7\x90\xD7\xA8 \xF0\x9F\x94\x91"), "",
                      "", "", QString::fromUtf8("\xD8\xB3\xD8\xA7\xD8\xB1\xD8\xA9"),
                      QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), false, ",\n\""),
        PasswordEntry("1700000000002", "Empty password", "", "", "", "", "", false, ""),
    };
}

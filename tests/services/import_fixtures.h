/*
 * Supplies the expected results that import tests compare against. importFixtures() pairs a sample
 * file and its format label with the entries, rejected rows and code links that reading it should
 * yield, building them through imported() and codeLink(); importFixturePath() turns the file name
 * into a path that can be opened. awkwardEntries() stands apart from the sample files and gives
 * complete entries, ids included, for export and import round trips. The lists are built anew on
 * each call, so a test may change its copy freely.
 */
#pragma once

#include "models/password_entry.h"
#include "services/vault_import.h"

#include <QList>
#include <QMetaType>
#include <QString>

// The hand-written files of tests/services/import_fixtures, one a format, and what each must
// become: the entries in the file's order (ids still empty), the rows set aside, and beside each
// entry its one-time code secret as the vault keeps it (empty for none).
struct ImportFixture
{
    // The bare file name; importFixturePath() puts the folder in front.
    QString file;
    // The label carries the file type too, which is what tells the two Bitwarden fixtures apart.
    QString format;
    QList<PasswordEntry> entries;
    // A number and the exact reason text for each row. It is filled for bitwarden.json and
    // protonpass.csv and empty for the others.
    QList<VaultImport::Rejected> rejected;
    // Matched to `entries` by index, so both lists must have the same length and order. A text
    // here is non-empty exactly where the entry's otp flag is true.
    QList<QString> codes;
};

// The normalised link of a six-digit SHA-1 secret named `issuer:account`.
inline QString codeLink(const QString &issuerAndAccount, const QString &secret,
                        const QString &issuer)
{
    return QStringLiteral("otpauth://totp/%1?secret=%2&issuer=%3&algorithm=SHA1&digits=6&period=30")
        .arg(issuerAndAccount, secret, issuer);
}

// Lets a fixture travel in a QVariant, as a QTest data column needs. It has to stay at global
// scope and after the complete struct.
Q_DECLARE_METATYPE(ImportFixture)

inline QString importFixturePath(const QString &file)
{
    // OSTREL_IMPORT_FIXTURES must be defined by the build as a quoted string, since the compiler
    // joins it with "/" into one literal.
    return QStringLiteral(OSTREL_IMPORT_FIXTURES "/") + file;
}

// An entry of a fixture: no id yet, no phone number (no format has one).
inline PasswordEntry imported(const QString &siteName, const QString &siteAddress,
                              const QString &email, const QString &nickName,
                              const QString &password, bool otp, const QString &notes)
{
    // The two empty braces are the id and the phone number. Most parameters are strings, so
    // swapping two of them still compiles and only shows as a failed comparison.
    return PasswordEntry({}, siteName, siteAddress, email, {}, nickName, password, otp, notes);
}

inline QList<ImportFixture> importFixtures()
{
    // A login with an @ is expected as the e-mail and any other as the nickname; only the Map
    // Service entry has both. Some entries are named after the host of their address, such as
    // shop.example.org. Notes have no address, login or password, and a second web address ends up
    // on its own line of the notes. The last link is written out in full because codeLink() fixes
    // SHA1 and six digits, while that one has SHA256 and eight.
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
         {"", "", ""}},
        {"bitwarden.csv",
         "Bitwarden (CSV)",
         {imported("Team Chat", "https://chat.example.com", "grace@example.com", "", "chat-pass-9",
                   true, "chat notes\nhttps://chat-backup.example.com"),
          imported("Recovery Codes", "", "", "", "", false, "code list"),
          imported("Build Server", "https://ci.example.dev", "", "builder", "ci-pass-2", false,
                   "")},
         {},
         {codeLink("Team%20Chat:grace%40example.com", "JBSWY3DPEHPK3PXP", "Team%20Chat"), "", ""}},
        {"bitwarden.json",
         "Bitwarden (JSON)",
         {imported("Photo Share", "https://photos.example.com", "mia@example.org", "", "ph0to-pass",
                   true, "album notes\nhttps://cdn.example.com"),
          imported("Wifi", "", "", "", "", false, "router in the hall"),
          imported("bank.example.co.uk", "https://bank.example.co.uk/signin", "", "mia.k", "b4nk",
                   false, "")},
         {{4, "not a login or a secure note (a card or an identity); only logins and notes are "
              "imported"}},
         {codeLink("Photo%20Share:Photo", "JBSWY3DP", "Photo%20Share"), "", ""}},
        {"firefox.csv",
         "Firefox (CSV)",
         {imported("news.example.com", "https://news.example.com", "reader@example.net", "",
                   "n3ws-pass", false, ""),
          imported("git.example.io", "https://git.example.io", "", "octo", "g1t pass", false, "")},
         {},
         {"", ""}},
        {"keepassxc.csv",
         "KeePassXC (CSV)",
         {imported("Cloud Drive", "https://drive.example.com", "sam@example.com", "", "dr1ve!",
                   true, "line one\nline two"),
          imported("Game Portal", "", "", "samplays", "g@me", false, "")},
         {},
         {codeLink("Cloud%20Drive:Cloud", "JBSWY3DP", "Cloud%20Drive"), ""}},
        {"lastpass.csv",
         "LastPass (CSV)",
         {imported("Travel Site", "https://travel.example.com", "lee@example.com", "", "tr4vel",
                   false, "frequent flyer"),
          imported("Gym Locker", "", "", "", "", false, "Locker combo 12-34-56"),
          imported("Tax Portal", "https://tax.example.gov", "", "lee.t", "t4x-pass", true, "")},
         {},
         {"", "", codeLink("Tax%20Portal:lee.t", "KRSXG5CTMVRXEZLU", "Tax%20Portal")}},
        {"onepassword.csv",
         "1Password (CSV)",
         {imported("Video Stream", "https://video.example.tv", "kim@example.com", "", "str3am",
                   false, "watch list"),
          imported("Code Host", "https://code.example.dev", "", "kimdev", "c0de", true, "")},
         {},
         {"", codeLink("Code%20Host:Code", "GEZDGNBV", "Code%20Host")}},
        {"protonpass.csv",
         "Proton Pass (CSV)",
         {imported("Map Service", "https://maps.example.com", "jo@example.com", "jo_maps", "m4ps",
                   false, ""),
          imported("Passport Info", "", "", "", "", false, "Number in the safe"),
          imported("calendar.example.com", "https://calendar.example.com/app", "jo@example.org", "",
                   "c4l", true, "meeting notes")},
         {{5, "a Proton Pass \"creditCard\" item; only logins and notes are imported"}},
         {"", "", codeLink("calendar.example.com:Cal", "MFRGG", "calendar.example.com")}},
        // The link of the authenticator's export QR code, saved as text.
        {"authenticator.txt",
         "Google Authenticator (export)",
         {imported("Example Bank", "", "ada@example.com", "", "", true, ""),
          imported("grace", "", "", "grace", "", true, "")},
         {},
         {codeLink("Example%20Bank:ada%40example.com", "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ",
                   "Example%20Bank"),
          "otpauth://totp/grace:grace?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA"
          "&issuer=grace&algorithm=SHA256&digits=8&period=30"}},
    };
}

// Entries whose texts an export and its import easily get wrong: commas, quotes, line breaks
// of both kinds, blanks at the ends of a password, emoji, right-to-left text, empty fields.
inline QList<PasswordEntry> awkwardEntries()
{
    // The ids are distinct, so entries can be told apart after a round trip. The first entry mixes
    // \n and \r\n in its notes, so a step that unifies line ends changes the text and is noticed.
    // Non-ASCII texts are spelled as UTF-8 bytes, which keeps them independent of the encoding the
    // source is read in. The last entry has nothing but an id and a name.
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

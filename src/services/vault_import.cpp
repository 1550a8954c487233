#include "services/vault_import.h"

#include "core/one_time_code.h"
#include "core/text.h"
#include "core/wipe.h"
#include "services/csv_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QScopeGuard>
#include <optional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace VaultImport {
namespace {

// Zeroes a text nothing else holds; one still shared is left to its last holder.
void wipeUnshared(const QString &text)
{
    if (!text.isEmpty() && text.isDetached())
        Memory::wipe(const_cast<QChar *>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
}

// Its password and notes, where only the entry holds them.
void wipeSecrets(const PasswordEntry &entry)
{
    wipeUnshared(entry.password());
    wipeUnshared(entry.additionalDetails());
}

enum class Role
{
    Id,
    Name,
    Url,
    Username,
    Email,
    Number,
    Password,
    Otp, // this vault's own flag, "true" or "false"
    Totp,
    Notes,
    Type,
};

struct Column
{
    Role role;
    QString name;
    bool required = true;
};

enum class Kind
{
    Own,
    Chrome,
    Bitwarden,
    Firefox,
    KeePassXC,
    LastPass,
    OnePassword,
    ProtonPass,
};

struct Format
{
    Kind kind;
    QString name;
    QList<Column> columns;
};

// Most particular first: a header that holds another format's columns too (Proton Pass holds
// all of Chrome's) is taken for the one it matches whole.
const QList<Format> &formats()
{
    static const QList<Format> all{
        {Kind::Own,
         QStringLiteral("Ostrel (CSV)"),
         {{Role::Id, "id"},
          {Role::Name, "siteName"},
          {Role::Url, "siteAddress"},
          {Role::Email, "email"},
          {Role::Number, "number"},
          {Role::Username, "nickName"},
          {Role::Password, "password"},
          {Role::Otp, "isOtpEnabled"},
          {Role::Notes, "additionalDetails"},
          {Role::Totp, "totp", false}}},
        {Kind::Bitwarden,
         QStringLiteral("Bitwarden (CSV)"),
         {{Role::Type, "type"},
          {Role::Name, "name"},
          {Role::Notes, "notes"},
          {Role::Url, "login_uri"},
          {Role::Username, "login_username"},
          {Role::Password, "login_password"},
          {Role::Totp, "login_totp", false}}},
        {Kind::ProtonPass,
         QStringLiteral("Proton Pass (CSV)"),
         {{Role::Type, "type"},
          {Role::Name, "name"},
          {Role::Url, "url"},
          {Role::Email, "email"},
          {Role::Username, "username"},
          {Role::Password, "password"},
          {Role::Notes, "note"},
          {Role::Totp, "totp", false}}},
        {Kind::OnePassword,
         QStringLiteral("1Password (CSV)"),
         {{Role::Name, "Title"},
          {Role::Url, "Url"},
          {Role::Username, "Username"},
          {Role::Password, "Password"},
          {Role::Totp, "OTPAuth"},
          {Role::Notes, "Notes", false}}},
        {Kind::KeePassXC,
         QStringLiteral("KeePassXC (CSV)"),
         {{Role::Name, "Title"},
          {Role::Username, "Username"},
          {Role::Password, "Password"},
          {Role::Url, "URL"},
          {Role::Notes, "Notes"},
          {Role::Totp, "TOTP", false}}},
        {Kind::LastPass,
         QStringLiteral("LastPass (CSV)"),
         {{Role::Url, "url"},
          {Role::Username, "username"},
          {Role::Password, "password"},
          {Role::Totp, "totp", false},
          {Role::Notes, "extra"},
          {Role::Name, "name"},
          {Role::Type, "grouping"}}},
        {Kind::Firefox,
         QStringLiteral("Firefox (CSV)"),
         {{Role::Url, "url"},
          {Role::Username, "username"},
          {Role::Password, "password"},
          {Role::Type, "httpRealm"},
          {Role::Type, "formActionOrigin"}}},
        {Kind::Chrome,
         QStringLiteral("Chrome, Edge or Brave (CSV)"),
         {{Role::Name, "name"},
          {Role::Url, "url"},
          {Role::Username, "username"},
          {Role::Password, "password"},
          {Role::Notes, "note", false}}},
    };
    return all;
}

const QString BitwardenJson = QStringLiteral("Bitwarden (JSON)");
const QString OwnJson = QStringLiteral("Ostrel (JSON)");

// One row or item as read, before the mapping rules.
struct Source
{
    int line = 0;
    QString id; // this vault's own exports only
    QString name;
    QStringList urls; // the first is the address, the others go to the notes
    QString username;
    QString email;
    QString number;
    QString password;
    QString notes;
    QString totp;
    std::optional<bool> otp; // this vault's own flag, when the file has it
};

// A secure note: what another manager keeps beside it (a placeholder address, say) goes.
void keepOnlyNameAndNotes(Source &source)
{
    source.urls.clear();
    source.username.clear();
    source.email.clear();
    source.password.clear();
    source.totp.clear();
}

// Between the addresses Bitwarden puts in one cell.
const QRegularExpression &addressSeparators()
{
    static const QRegularExpression separators(QStringLiteral("[,\\r\\n]+"));
    return separators;
}

// A secret as another manager keeps it (a URI or Base32 text), normalised, named after the entry
// when it names nothing itself; empty when it cannot be read as one.
QString codeUri(const QString &cell, const QString &name, const QString &account)
{
    const std::optional<OneTimeCode> code = OneTimeCode::fromText(cell);
    return code ? code->namedIfUnnamed(name, account).toUri() : QString();
}

// A missing site name becomes the address's host, or the address itself without one.
QString siteNameFor(const QString &url)
{
    const QString host = Text::hostOf(url);
    return host.isEmpty() ? url : host;
}

bool isOwnId(const QString &id)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,19}$"));
    return digits.match(id).hasMatch();
}

QString duplicateKey(const PasswordEntry &e)
{
    return e.siteName() + QChar(0) + e.email() + QChar(0) + e.nickName() + QChar(0) + e.password();
}

// Gathers the entries of one file: the mapping rules, then duplicates set aside.
class Builder
{
public:
    Builder(QString format, const QList<PasswordEntry> &vault) : m_seen(), m_taken()
    {
        m_plan.format = std::move(format);
        for (const PasswordEntry &entry : vault) {
            m_seen.insert(duplicateKey(entry));
            m_taken.insert(entry.id());
        }
    }
    Builder(const Builder &) = delete;
    Builder &operator=(const Builder &) = delete;
    // The keys hold every password seen.
    ~Builder()
    {
        for (const QString &key : std::as_const(m_seen))
            wipeUnshared(key);
    }

    void reject(int line, const QString &reason)
    {
        ++m_plan.rejectedCount;
        if (m_plan.rejected.size() < MaxRejectedShown)
            m_plan.rejected.append({line, reason});
    }

    void add(const Source &source)
    {
        QStringList urls;
        for (const QString &url : source.urls) {
            if (const QString trimmed = Text::trimmed(url); !trimmed.isEmpty())
                urls.append(trimmed);
        }
        const QString address = urls.value(0);
        QString name = Text::trimmed(source.name);
        if (name.isEmpty() && !address.isEmpty())
            name = siteNameFor(address);
        if (name.isEmpty()) {
            reject(source.line, QStringLiteral("no name and no address"));
            return;
        }
        const QString username = Text::trimmed(source.username);
        QString email = Text::trimmed(source.email);
        QString nickName;
        if (!email.isEmpty() || source.otp.has_value() || !Text::isEmailAddress(username))
            nickName = username;
        else
            email = username;
        QString notes = Text::trimmed(source.notes);
        if (urls.size() > 1) {
            if (!notes.isEmpty())
                notes.append(u'\n');
            notes.append(urls.sliced(1).join(u'\n'));
        }
        const bool hasTotp = !Text::trimmed(source.totp).isEmpty();
        const QString code =
            hasTotp ? codeUri(source.totp, name, email.isEmpty() ? nickName : email) : QString();
        if (hasTotp && code.isEmpty())
            ++m_plan.totpDropped;
        QString id;
        if (isOwnId(source.id) && !m_taken.contains(source.id))
            id = source.id;
        const PasswordEntry entry(id, name, address, email, Text::trimmed(source.number), nickName,
                                  source.password, source.otp.value_or(hasTotp), notes);
        const QString key = duplicateKey(entry);
        // What is not kept goes wiped; what is kept is still shared here, and left.
        const auto dropped = qScopeGuard([&] {
            wipeUnshared(key);
            wipeSecrets(entry);
            wipeUnshared(code);
        });
        if (!m_seen.contains(key)) {
            if (m_plan.entries.size() >= MaxEntries) {
                reject(source.line, QStringLiteral("past the %1 entries one import takes; "
                                                   "import the rest from a file of its own")
                                        .arg(QLocale(QLocale::English).toString(MaxEntries)));
                return;
            }
            m_seen.insert(key);
            if (!id.isEmpty())
                m_taken.insert(id);
            m_plan.entries.append(entry);
            m_plan.codes.append(code);
        } else {
            ++m_plan.duplicates;
            if (hasTotp && code.isEmpty())
                --m_plan.totpDropped; // not imported, so nothing of it is lost either
        }
    }

    Plan take() { return std::move(m_plan); }

private:
    Plan m_plan;
    QSet<QString> m_seen;
    QSet<QString> m_taken;
};

QString knownFormats()
{
    QStringList names;
    for (const Format &format : formats())
        names.append(format.name.section(QStringLiteral(" ("), 0, 0));
    names.removeDuplicates();
    return names.join(QStringLiteral(", "));
}

// Zeroes the cells of a row once it is taken: those an entry kept are still shared with it.
void wipeCells(Csv::Row &row)
{
    for (QString &cell : row.cells)
        Memory::wipe(cell);
}

// Row by row: memory holds the plan so far, never the whole file's rows.
std::variant<Plan, QString> planCsv(QByteArrayView text, const QList<PasswordEntry> &vault,
                                    const Progress &progress)
{
    Csv::Reader reader(text);
    Csv::Row header;
    if (!reader.next(header)) {
        return reader.failure() ? reader.failure()->message
                                : QStringLiteral("Line 1: the file is empty");
    }
    QHash<QString, int> index; // lower-cased column name -> cell
    for (int k = 0; k < header.cells.size(); ++k) {
        const QString name = Text::trimmed(header.cells[k]).toLower();
        if (!index.contains(name))
            index.insert(name, k);
    }
    const Format *format = nullptr;
    for (const Format &candidate : formats()) {
        const bool whole =
            std::all_of(candidate.columns.begin(), candidate.columns.end(), [&](const Column &c) {
                return !c.required || index.contains(c.name.toLower());
            });
        if (whole) {
            format = &candidate;
            break;
        }
    }
    if (!format) {
        return QStringLiteral("Line %1: the header row names no format this vault reads (%2)")
            .arg(header.line)
            .arg(knownFormats());
    }

    Builder builder(format->name, vault);
    Csv::Row row;
    const auto cleared = qScopeGuard([&row] { wipeCells(row); });
    for (; reader.next(row); wipeCells(row)) {
        if (progress && !progress(reader.position(), text.size()))
            return QString::fromLatin1(Stopped);
        if (row.cells.size() != header.cells.size()) {
            builder.reject(row.line, QStringLiteral("%1 cells where the header row has %2")
                                         .arg(row.cells.size())
                                         .arg(header.cells.size()));
            continue;
        }
        Source source;
        source.line = row.line;
        QString type;
        for (const Column &column : format->columns) {
            const int at = index.value(column.name.toLower(), -1);
            if (at < 0)
                continue;
            const QString &cell = row.cells[at];
            switch (column.role) {
            case Role::Id:
                source.id = Text::trimmed(cell);
                break;
            case Role::Name:
                source.name = cell;
                break;
            case Role::Url:
                // Bitwarden puts every address of a login in this one cell.
                source.urls = format->kind == Kind::Bitwarden ? cell.split(addressSeparators())
                                                              : QStringList{cell};
                break;
            case Role::Username:
                source.username = cell;
                break;
            case Role::Email:
                source.email = cell;
                break;
            case Role::Number:
                source.number = cell;
                break;
            case Role::Password:
                source.password = cell;
                break;
            case Role::Totp:
                source.totp = cell;
                break;
            case Role::Notes:
                source.notes = cell;
                break;
            case Role::Type:
                if (type.isEmpty())
                    type = Text::trimmed(cell);
                break;
            case Role::Otp: {
                const QString flag = Text::trimmed(cell).toLower();
                if (flag != QLatin1String("true") && flag != QLatin1String("false")) {
                    builder.reject(row.line, QStringLiteral("isOtpEnabled is neither true nor "
                                                            "false"));
                    source.line = 0;
                }
                source.otp = flag == QLatin1String("true");
                break;
            }
            }
        }
        if (source.line == 0)
            continue;
        // Bitwarden and Proton Pass say each item's kind: a secure note keeps its name and text.
        if (format->kind == Kind::Bitwarden || format->kind == Kind::ProtonPass) {
            const QString kind = type.toLower();
            if (kind == QLatin1String("note")) {
                keepOnlyNameAndNotes(source);
            } else if (kind != QLatin1String("login")) {
                builder.reject(row.line, QStringLiteral("a %1 \"%2\" item; only logins and notes "
                                                        "are imported")
                                             .arg(format->kind == Kind::Bitwarden
                                                      ? QStringLiteral("Bitwarden")
                                                      : QStringLiteral("Proton Pass"),
                                                  type));
                continue;
            }
        }
        // LastPass writes a secure note as a row with this address.
        if (format->kind == Kind::LastPass &&
            Text::trimmed(source.urls.value(0)) == QLatin1String("http://sn"))
            keepOnlyNameAndNotes(source);
        builder.add(source);
    }
    if (reader.failure())
        return reader.failure()->message;
    return builder.take();
}

QString jsonText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

// One item of this vault's own JSON export: the document form of an entry, and its secret.
void addOwnItem(Builder &builder, const QJsonValue &value, int item)
{
    if (!value.isObject()) {
        builder.reject(item, QStringLiteral("not an entry"));
        return;
    }
    const QJsonObject object = value.toObject();
    try {
        const PasswordEntry read = PasswordEntry::fromMap(object.toVariantMap());
        Source source;
        source.line = item;
        source.id = read.id();
        source.name = read.siteName();
        source.urls = {read.siteAddress()};
        source.username = read.nickName();
        source.email = read.email();
        source.number = read.number();
        source.password = read.password();
        source.notes = read.additionalDetails();
        source.otp = read.isOtpEnabled();
        source.totp = jsonText(object.value(QLatin1String("totp")));
        builder.add(source);
    } catch (const TypeError &e) {
        builder.reject(item, e.message());
    }
}

// One item of a Bitwarden export's "items".
void addBitwardenItem(Builder &builder, const QJsonValue &value, int item)
{
    const QJsonObject object = value.toObject();
    // 1 a login, 2 a secure note; cards and identities have no place here.
    const int type = object.value(QLatin1String("type")).toInt();
    if (type != 1 && type != 2) {
        builder.reject(item, QStringLiteral("not a login or a secure note (a card or an "
                                            "identity); only logins and notes are imported"));
        return;
    }
    Source source;
    source.line = item;
    source.name = jsonText(object.value(QLatin1String("name")));
    source.notes = jsonText(object.value(QLatin1String("notes")));
    if (type == 1) {
        const QJsonObject login = object.value(QLatin1String("login")).toObject();
        for (const QJsonValue &uri : login.value(QLatin1String("uris")).toArray())
            source.urls.append(jsonText(uri.toObject().value(QLatin1String("uri"))));
        source.username = jsonText(login.value(QLatin1String("username")));
        source.password = jsonText(login.value(QLatin1String("password")));
        source.totp = jsonText(login.value(QLatin1String("totp")));
    }
    builder.add(source);
}

using AddItem = void (*)(Builder &, const QJsonValue &, int);

// Where JSON values lie in the text, found without building them: strings and nesting are
// followed, nothing else is checked (each value found is parsed on its own).
class JsonScanner
{
public:
    explicit JsonScanner(QByteArrayView text) : m_text(text) {}

    // Steps over white space, then over `c` if it comes next.
    bool take(char c)
    {
        if (!comes(c))
            return false;
        ++m_at;
        return true;
    }
    // Whether `c` comes next, past white space; nothing is stepped over but the space.
    bool comes(char c)
    {
        skipSpace();
        return m_at < m_text.size() && m_text[m_at] == c;
    }
    bool atEnd()
    {
        skipSpace();
        return m_at == m_text.size();
    }
    qsizetype position() const { return m_at; }
    qsizetype size() const { return m_text.size(); }

    // The value that starts here, if one can be told apart.
    std::optional<QByteArrayView> value()
    {
        skipSpace();
        const qsizetype start = m_at;
        if (m_at >= m_text.size())
            return std::nullopt;
        const char first = m_text[m_at];
        if (first == '"') {
            if (!skipString())
                return std::nullopt;
        } else if (first == '{' || first == '[') {
            int depth = 0;
            do {
                if (m_at >= m_text.size())
                    return std::nullopt;
                const char c = m_text[m_at];
                if (c == '"') {
                    if (!skipString())
                        return std::nullopt;
                    continue;
                }
                ++m_at;
                if (c == '{' || c == '[')
                    ++depth;
                else if (c == '}' || c == ']')
                    --depth;
            } while (depth > 0);
        } else {
            while (m_at < m_text.size() && !QByteArrayView(",]} \t\r\n").contains(m_text[m_at]))
                ++m_at;
            if (m_at == start)
                return std::nullopt;
        }
        return m_text.sliced(start, m_at - start);
    }

private:
    void skipSpace()
    {
        while (m_at < m_text.size() && QByteArrayView(" \t\r\n").contains(m_text[m_at]))
            ++m_at;
    }
    bool skipString()
    {
        for (++m_at; m_at < m_text.size(); ++m_at) {
            if (m_text[m_at] == '\\')
                ++m_at;
            else if (m_text[m_at] == '"')
                return ++m_at, true;
        }
        return false;
    }

    QByteArrayView m_text;
    qsizetype m_at = 0;
};

// A value the scanner found, parsed alone; nothing when it is no valid JSON.
std::optional<QJsonValue> parsedAlone(QByteArrayView value)
{
    QJsonParseError error;
    if (value.startsWith('{')) {
        const QJsonDocument document =
            QJsonDocument::fromJson(QByteArray::fromRawData(value.data(), value.size()), &error);
        return error.error == QJsonParseError::NoError
                   ? std::optional(QJsonValue(document.object()))
                   : std::nullopt;
    }
    // Qt parses only an object or an array as a whole document.
    const QJsonDocument document = QJsonDocument::fromJson('[' + value.toByteArray() + ']', &error);
    return error.error == QJsonParseError::NoError ? std::optional(document.array().first())
                                                   : std::nullopt;
}

enum class Walk
{
    Done,
    Broken, // not JSON as the scanner follows it
    Stopped,
};

// Each value of the JSON array at the scanner's place, parsed on its own, to `add`: memory
// holds one item at a time, never the whole array's tree. The scanner is left after the array.
Walk eachItem(JsonScanner &scan, qint64 total, Builder &builder, AddItem add,
              const Progress &progress)
{
    if (!scan.take('['))
        return Walk::Broken;
    if (scan.take(']'))
        return Walk::Done;
    for (int item = 1;; ++item) {
        if (progress && !progress(scan.position(), total))
            return Walk::Stopped;
        const std::optional<QByteArrayView> found = scan.value();
        const std::optional<QJsonValue> value = found ? parsedAlone(*found) : std::nullopt;
        if (!value)
            return Walk::Broken;
        add(builder, *value, item);
        if (scan.take(']'))
            return Walk::Done;
        if (!scan.take(','))
            return Walk::Broken;
    }
}

using Planned = std::variant<Plan, QString>;

// A file of this vault's JSON export, or Bitwarden's, read an item at a time in place. Nothing
// where it is broken or of a form this does not follow (an encrypted export, a key written
// twice or with escapes): the whole document is then parsed instead, for Qt's own words.
std::optional<Planned> planJsonInPlace(QByteArrayView text, const QList<PasswordEntry> &vault,
                                       const Progress &progress)
{
    JsonScanner scan(text);
    std::optional<qsizetype> items; // where Bitwarden's list starts
    if (!scan.comes('[')) {
        // Bitwarden's: its items found, every other value checked.
        if (!scan.take('{'))
            return std::nullopt;
        QSet<QByteArrayView> keys;
        if (!scan.take('}')) {
            do {
                const std::optional<QByteArrayView> key = scan.value();
                if (!key || !key->startsWith('"') || key->contains('\\') || !scan.take(':'))
                    return std::nullopt;
                const QByteArrayView name = key->sliced(1, key->size() - 2);
                if (keys.contains(name))
                    return std::nullopt;
                keys.insert(name);
                const std::optional<QByteArrayView> found = scan.value();
                if (!found)
                    return std::nullopt;
                if (name == "items") {
                    items = found->data() - text.data();
                    continue;
                }
                const std::optional<QJsonValue> value = parsedAlone(*found);
                if (!value ||
                    ((name == "encrypted" || name == "passwordProtected") && value->toBool()))
                    return std::nullopt;
            } while (scan.take(','));
            if (!scan.take('}'))
                return std::nullopt;
        }
        if (!scan.atEnd() || !items)
            return std::nullopt;
        scan = JsonScanner(text.sliced(*items));
    }
    Builder builder(items ? BitwardenJson : OwnJson, vault);
    switch (eachItem(scan, scan.size(), builder, items ? addBitwardenItem : addOwnItem, progress)) {
    case Walk::Stopped:
        return QString::fromLatin1(Stopped);
    case Walk::Broken:
        return std::nullopt;
    case Walk::Done:
        break;
    }
    // What follows Bitwarden's list was checked above.
    if (!items && !scan.atEnd())
        return std::nullopt;
    return builder.take();
}

std::variant<Plan, QString> planJson(QByteArrayView text, const QList<PasswordEntry> &vault,
                                     const Progress &progress)
{
    if (std::optional<Planned> planned = planJsonInPlace(text, vault, progress))
        return std::move(*planned);
    // Read in place: no second copy of the file.
    const QByteArray json = QByteArray::fromRawData(text.data(), text.size());
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("Line %1: not valid JSON (%2)")
            .arg(Csv::lineAt(json, qBound(0, error.offset, int(json.size()))))
            .arg(error.errorString());
    }
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("encrypted")).toBool() ||
        root.value(QLatin1String("passwordProtected")).toBool()) {
        return QStringLiteral("This Bitwarden export is encrypted: export the vault again as "
                              "\"JSON\", not \"JSON (Encrypted)\", to import it");
    }
    if (!document.isArray() && !root.value(QLatin1String("items")).isArray()) {
        return QStringLiteral("Line 1: a JSON file with no \"items\" list; only Bitwarden's "
                              "and this vault's JSON exports are read");
    }
    Builder builder(document.isArray() ? OwnJson : BitwardenJson, vault);
    const AddItem add = document.isArray() ? addOwnItem : addBitwardenItem;
    const QJsonArray items =
        document.isArray() ? document.array() : root.value(QLatin1String("items")).toArray();
    for (qsizetype k = 0; k < items.size(); ++k) {
        if (progress && !progress(k, items.size()))
            return QString::fromLatin1(Stopped);
        add(builder, items[k], int(k) + 1);
    }
    return builder.take();
}

// Google Authenticator's export, a link a line (one a QR code): each account an entry named by
// its issuer, with its code and no password.
std::variant<Plan, QString> planMigration(const QString &text, const QList<PasswordEntry> &vault,
                                          const Progress &progress)
{
    Builder builder(QStringLiteral("Google Authenticator (export)"), vault);
    const QStringList lines = text.split(u'\n');
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (progress && !progress(k, lines.size()))
            return QString::fromLatin1(Stopped);
        const QString line = Text::trimmed(lines[k]);
        if (line.isEmpty())
            continue;
        QString error;
        const std::optional<QList<OneTimeCode>> codes = OneTimeCode::fromMigration(line, &error);
        if (!codes)
            return QStringLiteral("Line %1: %2").arg(k + 1).arg(error);
        for (const OneTimeCode &code : *codes) {
            Source source;
            source.line = int(k) + 1;
            source.name = code.issuer.isEmpty() ? code.account : code.issuer;
            source.username = code.account;
            source.totp = code.toUri();
            builder.add(source);
        }
    }
    return builder.take();
}

enum class TextKind
{
    Csv,
    Json,
    Migration,
};

// Told by the text's first 64 characters (UTF-16 units) past white space.
TextKind kindOf(QByteArrayView text)
{
    qsizetype bytes = 0;
    for (int units = 0; bytes < text.size() && units < 64;) {
        const auto lead = static_cast<unsigned char>(text[bytes]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        units += length == 4 ? 2 : 1;
        bytes += length;
    }
    // They may hold the start of a password: wiped.
    QString head = QString::fromUtf8(text.first(std::min(bytes, text.size())));
    QString start = Text::trimmed(head);
    TextKind kind = TextKind::Csv;
    if (start.startsWith(u'{') || start.startsWith(u'['))
        kind = TextKind::Json;
    else if (start.startsWith(QLatin1String("otpauth-migration:"), Qt::CaseInsensitive))
        kind = TextKind::Migration;
    Memory::wipe(start);
    Memory::wipe(head);
    return kind;
}

} // namespace

Plan::~Plan()
{
    if (entries.isDetached()) {
        for (const PasswordEntry &entry : std::as_const(entries))
            wipeSecrets(entry);
    }
    if (codes.isDetached()) {
        for (const QString &code : std::as_const(codes))
            wipeUnshared(code);
    }
}

std::variant<Plan, QString> plan(QByteArrayView bytes, const QList<PasswordEntry> &vault,
                                 const Progress &progress)
{
    if (bytes.size() > MaxFileBytes)
        return QStringLiteral("The file is larger than 50 MB");
    const auto checked = Csv::utf8Text(bytes);
    if (const Csv::Failure *f = std::get_if<Csv::Failure>(&checked))
        return f->message;
    const QByteArrayView text = std::get<QByteArrayView>(checked);
    switch (kindOf(text)) {
    case TextKind::Json:
        return planJson(text, vault, progress);
    case TextKind::Migration:
        return planMigration(QString::fromUtf8(text), vault, progress);
    case TextKind::Csv:
        break;
    }
    return planCsv(text, vault, progress);
}

namespace {

const QString NotAFile = QStringLiteral("Not a file that can be imported: choose a file exported "
                                        "from a password manager or a browser");

// Opens `path` for reading only if it is a regular file. A pipe or a device would hold the open
// or the read for good, and tells no size; on Unix the check is made on the opened descriptor
// (opened without waiting), so that nothing put in the file's place after a check is read.
std::optional<QString> openRegularFile(const QString &path, QFile &file)
{
    const auto failed = [](const QString &why) {
        return QStringLiteral("Could not open the file: %1").arg(why);
    };
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat status
    {
    };
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return NotAFile;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // Unbuffered: no copy of the file in a buffer of the device's own.
    if (!file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFile::AutoCloseHandle)) {
        ::close(fd);
        return failed(file.errorString());
    }
#else
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return NotAFile;
    file.setFileName(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return failed(file.errorString());
#endif
    return std::nullopt;
}

} // namespace

std::variant<Plan, QString> planFile(const QString &path, const QList<PasswordEntry> &vault,
                                     const Progress &progress)
{
    QFile file;
    if (std::optional<QString> refused = openRegularFile(path, file))
        return *refused;
    // One byte past the limit is read rather than the size the file claims.
    QByteArray bytes = file.read(MaxFileBytes + 1);
    const auto wiped = qScopeGuard([&bytes] { Memory::wipe(bytes); });
    if (bytes.size() > MaxFileBytes)
        return QStringLiteral("The file is larger than 50 MB");
    return plan(bytes, vault, progress);
}

QStringList assignIds(int count, qint64 nowMs, const QSet<QString> &taken)
{
    QStringList ids;
    ids.reserve(count);
    for (qint64 next = nowMs; ids.size() < count; ++next) {
        const QString id = QString::number(next);
        if (!taken.contains(id))
            ids.append(id);
    }
    return ids;
}

PasswordEntry withId(const PasswordEntry &e, const QString &id)
{
    return PasswordEntry(id, e.siteName(), e.siteAddress(), e.email(), e.number(), e.nickName(),
                         e.password(), e.isOtpEnabled(), e.additionalDetails());
}

QList<PasswordEntry> withIds(const QList<PasswordEntry> &entries, qint64 nowMs,
                             const QSet<QString> &taken)
{
    QSet<QString> all = taken;
    int missing = 0;
    for (const PasswordEntry &entry : entries) {
        if (entry.id().isEmpty())
            ++missing;
        else
            all.insert(entry.id());
    }
    const QStringList ids = assignIds(missing, nowMs, all);
    QList<PasswordEntry> out;
    out.reserve(entries.size());
    int next = 0;
    for (const PasswordEntry &e : entries)
        out.append(e.id().isEmpty() ? withId(e, ids[next++]) : e);
    return out;
}

} // namespace VaultImport

#include "services/vault_import.h"

#include "core/one_time_code.h"
#include "core/text.h"
#include "services/csv_reader.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <optional>

namespace VaultImport {
namespace {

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
        PasswordEntry entry(id, name, address, email, Text::trimmed(source.number), nickName,
                            source.password, source.otp.value_or(hasTotp), notes);
        if (const QString key = duplicateKey(entry); !m_seen.contains(key)) {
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

std::variant<Plan, QString> planCsv(const QString &text, const QList<PasswordEntry> &vault)
{
    auto parsed = Csv::parse(text);
    if (const Csv::Failure *f = std::get_if<Csv::Failure>(&parsed))
        return f->message;
    const QList<Csv::Row> rows = std::get<QList<Csv::Row>>(std::move(parsed));
    if (rows.isEmpty())
        return QStringLiteral("Line 1: the file is empty");

    const Csv::Row &header = rows.first();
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
    for (qsizetype r = 1; r < rows.size(); ++r) {
        const Csv::Row &row = rows[r];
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
    return builder.take();
}

QString jsonText(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

std::variant<Plan, QString> planJson(const QString &text, const QList<PasswordEntry> &vault)
{
    const QByteArray json = text.toUtf8();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError) {
        return QStringLiteral("Line %1: not valid JSON (%2)")
            .arg(Csv::lineAt(json, qBound(0, error.offset, int(json.size()))))
            .arg(error.errorString());
    }

    if (document.isArray()) {
        Builder builder(OwnJson, vault);
        const QJsonArray items = document.array();
        for (qsizetype k = 0; k < items.size(); ++k) {
            const int item = int(k) + 1;
            if (!items[k].isObject()) {
                builder.reject(item, QStringLiteral("not an entry"));
                continue;
            }
            try {
                const PasswordEntry read =
                    PasswordEntry::fromMap(items[k].toObject().toVariantMap());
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
                source.totp = jsonText(items[k].toObject().value(QLatin1String("totp")));
                builder.add(source);
            } catch (const TypeError &e) {
                builder.reject(item, e.message());
            }
        }
        return builder.take();
    }

    const QJsonObject root = document.object();
    if (root.value(QLatin1String("encrypted")).toBool() ||
        root.value(QLatin1String("passwordProtected")).toBool()) {
        return QStringLiteral("This Bitwarden export is encrypted: export the vault again as "
                              "\"JSON\", not \"JSON (Encrypted)\", to import it");
    }
    if (!root.value(QLatin1String("items")).isArray()) {
        return QStringLiteral("Line 1: a JSON file with no \"items\" list; only Bitwarden's "
                              "and this vault's JSON exports are read");
    }
    Builder builder(BitwardenJson, vault);
    const QJsonArray items = root.value(QLatin1String("items")).toArray();
    for (qsizetype k = 0; k < items.size(); ++k) {
        const int item = int(k) + 1;
        const QJsonObject object = items[k].toObject();
        // 1 a login, 2 a secure note; cards and identities have no place here.
        const int type = object.value(QLatin1String("type")).toInt();
        if (type != 1 && type != 2) {
            builder.reject(item, QStringLiteral("not a login or a secure note (a card or an "
                                                "identity); only logins and notes are imported"));
            continue;
        }
        const QJsonObject login = object.value(QLatin1String("login")).toObject();
        Source source;
        source.line = item;
        source.name = jsonText(object.value(QLatin1String("name")));
        source.notes = jsonText(object.value(QLatin1String("notes")));
        if (type == 2) {
            builder.add(source);
            continue;
        }
        for (const QJsonValue &uri : login.value(QLatin1String("uris")).toArray())
            source.urls.append(jsonText(uri.toObject().value(QLatin1String("uri"))));
        source.username = jsonText(login.value(QLatin1String("username")));
        source.password = jsonText(login.value(QLatin1String("password")));
        source.totp = jsonText(login.value(QLatin1String("totp")));
        builder.add(source);
    }
    return builder.take();
}

// Google Authenticator's export, a link a line (one a QR code): each account an entry named by
// its issuer, with its code and no password.
std::variant<Plan, QString> planMigration(const QString &text, const QList<PasswordEntry> &vault)
{
    Builder builder(QStringLiteral("Google Authenticator (export)"), vault);
    const QStringList lines = text.split(u'\n');
    for (qsizetype k = 0; k < lines.size(); ++k) {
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

} // namespace

std::variant<Plan, QString> plan(QByteArrayView bytes, const QList<PasswordEntry> &vault)
{
    if (bytes.size() > MaxFileBytes)
        return QStringLiteral("The file is larger than 50 MB");
    auto decoded = Csv::decode(bytes);
    if (const Csv::Failure *f = std::get_if<Csv::Failure>(&decoded))
        return f->message;
    const QString text = std::get<QString>(std::move(decoded));
    const QString start = Text::trimmed(text.left(64));
    if (start.startsWith(u'{') || start.startsWith(u'['))
        return planJson(text, vault);
    if (start.startsWith(QLatin1String("otpauth-migration:"), Qt::CaseInsensitive))
        return planMigration(text, vault);
    return planCsv(text, vault);
}

std::variant<Plan, QString> planFile(const QString &path, const QList<PasswordEntry> &vault)
{
    // A pipe or a device would hold the open or the read for good, and tells no size.
    const QFileInfo info(path);
    if (info.exists() && !info.isFile())
        return QStringLiteral("Not a file that can be imported: choose a file exported from a "
                              "password manager or a browser");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Could not open the file: %1").arg(file.errorString());
    // One byte past the limit is read rather than the size the file claims.
    QByteArray bytes = file.read(MaxFileBytes + 1);
    if (bytes.size() > MaxFileBytes)
        return QStringLiteral("The file is larger than 50 MB");
    return plan(bytes, vault);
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

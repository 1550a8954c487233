/*
 * Turns a vault entry into a map of plain values and back. Writing copies the nine fields as they
 * are; reading passes each key through one checked lookup that fills in missing values and throws
 * on a wrong kind, so a record is built only after the whole map has been accepted.
 */
#include "models/password_entry.h"

#include "firebase/firestore/firestore_types.h"

#include <QList>

namespace {

// Covers both an empty QVariant and one that holds nullptr. A null QString is neither: it passes
// on to the kind check as a string.
bool isNull(const QVariant &value)
{
    return !value.isValid() || value.metaType() == QMetaType::fromType<std::nullptr_t>();
}

// The kind of a value as Firestore calls it, for the error message.
QString kindOf(const QVariant &value)
{
    // QVariant keeps int and qint64 as different types, so both are listed to give the same word.
    static const QList<std::pair<QMetaType, const char *>> kinds = {
        {QMetaType::fromType<bool>(), "boolean"},
        {QMetaType::fromType<qint64>(), "integer"},
        {QMetaType::fromType<int>(), "integer"},
        {QMetaType::fromType<double>(), "double"},
        {QMetaType::fromType<QString>(), "string"},
        {QMetaType::fromType<QByteArray>(), "bytes"},
        {QMetaType::fromType<FirestoreTimestamp>(), "timestamp"},
        {QMetaType::fromType<FirestoreReference>(), "reference"},
        {QMetaType::fromType<FirestoreGeoPoint>(), "geo point"},
        {QMetaType::fromType<QVariantList>(), "array"},
        {QMetaType::fromType<QVariantMap>(), "map"},
    };
    for (const auto &[type, name] : kinds) {
        if (value.metaType() == type)
            return QString::fromLatin1(name);
    }
    // A type outside the table is reported under Qt's own name for it, for example "QDateTime".
    return QString::fromLatin1(value.metaType().name());
}

// The value under `key` when it has exactly the kind `T`; `fallback` when missing or null.
template <typename T> T take(const QVariantMap &map, const QString &key, T fallback)
{
    const auto found = map.constFind(key);
    if (found == map.cend() || isNull(*found))
        return fallback;
    // The types must be identical, because value<T>() below would convert silently: the integer 1
    // would become true, and 42 the text "42".
    if (found->metaType() != QMetaType::fromType<T>()) {
        // Only bool and QString are asked for in this file; another T would need its own word
        // here.
        const QString expected = std::is_same_v<T, bool> ? QStringLiteral("boolean")
                                                          : QStringLiteral("string");
        throw TypeError(QStringLiteral("Value of \"%1\" is %2, expected %3")
                            .arg(key, kindOf(*found), expected));
    }
    return found->value<T>();
}

} // namespace

PasswordEntry::PasswordEntry(QString id, QString siteName, QString siteAddress, QString email,
                             QString number, QString nickName, QString password,
                             bool isOtpEnabled, QString additionalDetails)
    : m_id(std::move(id)),
      m_siteName(std::move(siteName)),
      m_siteAddress(std::move(siteAddress)),
      m_email(std::move(email)),
      m_number(std::move(number)),
      m_nickName(std::move(nickName)),
      m_password(std::move(password)),
      m_isOtpEnabled(isOtpEnabled),
      m_additionalDetails(std::move(additionalDetails))
{
}

// The same nine spellings appear here, in toMap() and in fromMap(), so a new field has to be added
// in all three.
const QStringList &PasswordEntry::keys()
{
    static const QStringList keys = {
        QStringLiteral("id"),           QStringLiteral("siteName"),
        QStringLiteral("siteAddress"),  QStringLiteral("email"),
        QStringLiteral("number"),       QStringLiteral("nickName"),
        QStringLiteral("password"),     QStringLiteral("isOtpEnabled"),
        QStringLiteral("additionalDetails"),
    };
    return keys;
}

// Empty texts are written too, not left out, so fromMap() on the result gives an equal record.
QVariantMap PasswordEntry::toMap() const
{
    return {
        {QStringLiteral("id"), m_id},
        {QStringLiteral("siteName"), m_siteName},
        {QStringLiteral("siteAddress"), m_siteAddress},
        {QStringLiteral("email"), m_email},
        {QStringLiteral("number"), m_number},
        {QStringLiteral("nickName"), m_nickName},
        {QStringLiteral("password"), m_password},
        {QStringLiteral("isOtpEnabled"), m_isOtpEnabled},
        {QStringLiteral("additionalDetails"), m_additionalDetails},
    };
}

// With the integer 42 under "number", this throws: Value of "number" is integer, expected string.
// Nothing is returned then, not even the fields already read.
PasswordEntry PasswordEntry::fromMap(const QVariantMap &map)
{
    auto text = [&map](const char *key) {
        return take<QString>(map, QString::fromLatin1(key), QString());
    };
    // Named locals: C++ does not fix the order in which arguments are evaluated, and the
    // first wrong key in the record's order should be the one reported.
    QString id = text("id");
    QString siteName = text("siteName");
    QString siteAddress = text("siteAddress");
    QString email = text("email");
    QString number = text("number");
    QString nickName = text("nickName");
    QString password = text("password");
    const bool isOtpEnabled = take<bool>(map, QStringLiteral("isOtpEnabled"), false);
    QString additionalDetails = text("additionalDetails");
    return PasswordEntry(std::move(id), std::move(siteName), std::move(siteAddress),
                         std::move(email), std::move(number), std::move(nickName),
                         std::move(password), isOtpEnabled, std::move(additionalDetails));
}

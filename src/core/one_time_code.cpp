/*
 * Reads one-time-code secrets from bare Base32, an otpauth URI or an authenticator export, writes
 * them back as a URI, and computes the digits for a given moment. Typed text goes through
 * fromText, which either decodes it as Base32 or takes the URI apart. An export is Base64-decoded
 * and walked by one WireReader, and migratedCode runs a second one over each entry. The parsers
 * answer nullopt on failure and put the reason into the caller's optional error string. For
 * display, codeAt turns the time into a step number and hotp turns that into digits.
 */
#include "core/one_time_code.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUrlQuery>
#include <QtEndian>
#include <cstring>

namespace {

// A character's place here is its 5-bit value: A is 0, Z is 25, 2 is 26 and 7 is 31. Encoding and
// decoding both index this string, so its order must not change.
constexpr char Base32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

void setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

// Sha1 leaves the switch by break so that every path ends in a return. A new enumerator would also
// come out as SHA-1 until it gets its own case.
QCryptographicHash::Algorithm hashOf(OneTimeCode::Algorithm algorithm)
{
    switch (algorithm) {
    case OneTimeCode::Algorithm::Sha256:
        return QCryptographicHash::Sha256;
    case OneTimeCode::Algorithm::Sha512:
        return QCryptographicHash::Sha512;
    case OneTimeCode::Algorithm::Sha1:
        break;
    }
    return QCryptographicHash::Sha1;
}

// These spellings are the ones fromText compares against, so a URI written by toUri reads back
// with the same algorithm.
QString nameOf(OneTimeCode::Algorithm algorithm)
{
    switch (algorithm) {
    case OneTimeCode::Algorithm::Sha256:
        return QStringLiteral("SHA256");
    case OneTimeCode::Algorithm::Sha512:
        return QStringLiteral("SHA512");
    case OneTimeCode::Algorithm::Sha1:
        break;
    }
    return QStringLiteral("SHA1");
}

// The fields of a protobuf message, read without a schema: enough for the authenticator
// export's two small messages. Every read is bounds-checked; a malformed message reads as
// failed, never past its end.
class WireReader
{
public:
    // Keeps a view, not a copy: the bytes must outlive the reader and every part that bytes()
    // hands out.
    explicit WireReader(QByteArrayView bytes) : m_bytes(bytes) {}

    bool atEnd() const { return m_at >= m_bytes.size(); }
    bool failed() const { return m_failed; }

    // The next field's number and wire type; false at the end or on malformed input.
    bool next(quint32 &field, quint32 &type)
    {
        // A failure sticks, so a caller's loop simply ends here. Since a clean end also gives
        // false, the caller has to ask failed() after the loop.
        if (atEnd() || m_failed)
            return false;
        const std::optional<quint64> key = varint();
        // The key holds the field number above three bits of wire type: 0x0A is field 1, type 2.
        // Protobuf numbers fields from 1 to 2^29 - 1, so anything else is malformed, and the casts
        // below lose no bits.
        if (!key || *key >> 3 == 0 || *key >> 3 > 0x1FFFFFFF)
            return fail();
        field = quint32(*key >> 3);
        type = quint32(*key & 7);
        return true;
    }
    std::optional<quint64> varint()
    {
        quint64 value = 0;
        // Seven bits a byte, lowest group first: 0xAC 0x02 gives 44 + (2 << 7) = 300. Shifts 0 to
        // 63 allow ten bytes; if the tenth still announces another, the loop runs out and the read
        // fails.
        for (int shift = 0; shift < 64; shift += 7) {
            if (atEnd()) {
                fail();
                return std::nullopt;
            }
            const auto byte = quint8(m_bytes[m_at++]);
            value |= quint64(byte & 0x7F) << shift;
            if (!(byte & 0x80))
                return value;
        }
        fail();
        return std::nullopt;
    }
    std::optional<QByteArrayView> bytes()
    {
        const std::optional<quint64> size = varint();
        // The size is compared as unsigned before it is cast, so a huge one cannot turn into a
        // negative length. m_at never passes the end, which keeps the subtraction from going below
        // zero.
        if (!size || *size > quint64(m_bytes.size() - m_at)) {
            fail();
            return std::nullopt;
        }
        const QByteArrayView part = m_bytes.sliced(m_at, qsizetype(*size));
        m_at += qsizetype(*size);
        return part;
    }
    // Passes over a field of `type` that is not read.
    bool skip(quint32 type)
    {
        // The wire type alone tells how long an unknown field is: a varint, eight bytes, a
        // length-prefixed run or four bytes. Other types cannot be measured, so reading stops as
        // failed.
        switch (type) {
        case 0:
            return varint().has_value();
        case 1:
            return advance(8);
        case 2:
            return bytes().has_value();
        case 5:
            return advance(4);
        default:
            return fail();
        }
    }

private:
    bool advance(qsizetype count)
    {
        // Compares with what is left instead of adding to m_at first, so the position moves only
        // when the whole count fits.
        if (count > m_bytes.size() - m_at)
            return fail();
        m_at += count;
        return true;
    }
    bool fail()
    {
        m_failed = true;
        return false;
    }

    QByteArrayView m_bytes;
    qsizetype m_at = 0;
    bool m_failed = false;
};

// One entry of the export: nullopt when it is malformed; `timeBased` false for a counter-based
// or otherwise unusable one, which is left out.
std::optional<OneTimeCode> migratedCode(QByteArrayView message, bool &usable)
{
    WireReader reader(message);
    OneTimeCode code;
    QString name;
    // Protobuf may leave out fields that hold their default, so zero here also means "not
    // present". A field that occurs twice keeps its last value.
    quint64 algorithm = 0, digits = 0, type = 0;
    quint32 field = 0, wire = 0;
    while (reader.next(field, wire)) {
        // Number and wire type must both match; a known number with another type falls through to
        // skip() like an unknown field.
        if (wire == 2 && field >= 1 && field <= 3) {
            const std::optional<QByteArrayView> value = reader.bytes();
            if (!value)
                return std::nullopt;
            if (field == 1)
                code.secret = value->toByteArray();
            else if (field == 2)
                name = QString::fromUtf8(*value);
            else
                code.issuer = QString::fromUtf8(*value);
        } else if (wire == 0 && field >= 4 && field <= 6) {
            const std::optional<quint64> value = reader.varint();
            if (!value)
                return std::nullopt;
            (field == 4 ? algorithm : field == 5 ? digits : type) = *value;
        } else if (!reader.skip(wire)) {
            return std::nullopt;
        }
    }
    if (reader.failed())
        return std::nullopt;
    // Algorithm 1 to 3 are SHA-1, -256, -512 (0: unspecified, SHA-1); digits 1 six, 2 eight;
    // type 2 time-based (0: unspecified, taken as time-based), 1 counter-based.
    usable = !code.secret.isEmpty() && algorithm <= 3 && digits <= 2 && (type == 0 || type == 2);
    // Values outside the known ones fall back to SHA-1 and six digits here, but `usable` is
    // already false for them, so the caller drops the entry.
    code.algorithm = algorithm == 2   ? OneTimeCode::Algorithm::Sha256
                     : algorithm == 3 ? OneTimeCode::Algorithm::Sha512
                                      : OneTimeCode::Algorithm::Sha1;
    code.digits = digits == 2 ? 8 : 6;
    // The name is "Issuer:account" or the account alone.
    code.issuer = code.issuer.trimmed();
    // With issuer "Acme", the name "Acme: ann" leaves the account "ann". Without an issuer the
    // name is kept whole, colon included.
    const QString prefix = code.issuer + QLatin1Char(':');
    code.account =
        (!code.issuer.isEmpty() && name.startsWith(prefix) ? name.mid(prefix.size()) : name)
            .trimmed();
    return code;
}

} // namespace

QString OneTimeCode::toBase32(const QByteArray &bytes)
{
    QString text;
    // Rounds up to whole characters: 20 bytes are 160 bits and 32 characters, 1 byte is 8 bits and
    // 2 characters.
    text.reserve((bytes.size() * 8 + 4) / 5);
    quint32 buffer = 0;
    int bits = 0;
    for (const char byte : bytes) {
        // Bits already written stay above the low `bits` ones and are eventually shifted out; the
        // mask of 31 keeps them out of the result.
        buffer = (buffer << 8) | quint8(byte);
        bits += 8;
        while (bits >= 5) {
            text += QLatin1Char(Base32Alphabet[(buffer >> (bits - 5)) & 31]);
            bits -= 5;
        }
    }
    // The last bits are filled up with zeros on the right. The byte 0x66 gives 01100 (M), then 110
    // becomes 11000 (Y): "MY".
    if (bits > 0)
        text += QLatin1Char(Base32Alphabet[(buffer << (5 - bits)) & 31]);
    return text;
}

std::optional<QByteArray> OneTimeCode::fromBase32(const QString &text)
{
    QByteArray bytes;
    quint32 buffer = 0;
    int bits = 0;
    qsizetype count = 0;
    bool padding = false;
    for (const QChar c : text) {
        if (c.isSpace())
            continue;
        if (c == QLatin1Char('=')) {
            padding = true;
            continue;
        }
        if (padding) // nothing but padding after padding
            return std::nullopt;
        const char upper = char(c.toUpper().unicode());
        // The test for ASCII is made on the original character, because some others turn into
        // ASCII in upper case: the dotless i becomes I. strchr also finds the terminating zero,
        // hence the separate check for it below.
        const char *at = c.unicode() < 128 ? std::strchr(Base32Alphabet, upper) : nullptr;
        if (!at || upper == '\0')
            return std::nullopt;
        buffer = (buffer << 5) | quint32(at - Base32Alphabet);
        bits += 5;
        ++count;
        if (bits >= 8) {
            // Takes the oldest eight of the gathered bits; at most seven wait for the next
            // character. "MY" brings ten bits: the byte 0x66 and two left over, which are dropped.
            bytes += char((buffer >> (bits - 8)) & 0xFF);
            bits -= 8;
        }
    }
    // Lengths that no whole number of bytes gives (1, 3 or 6 characters over a block of 8).
    const qsizetype tail = count % 8;
    // Text of only blanks or padding is refused too, so a decoded secret is never empty. How many
    // "=" signs follow does not matter.
    if (count == 0 || tail == 1 || tail == 3 || tail == 6)
        return std::nullopt;
    return bytes;
}

QString OneTimeCode::hotp(const QByteArray &secret, quint64 counter, int digits,
                          Algorithm algorithm)
{
    // HOTP signs the counter as eight bytes, highest first, whatever the machine's own byte order.
    QByteArray message(8, '\0');
    qToBigEndian(counter, message.data());
    const QByteArray hash = QMessageAuthenticationCode::hash(message, secret, hashOf(algorithm));
    // The low four bits of the last byte choose where to read, 0 to 15. Four bytes from there end
    // at index 18 at the latest, inside even SHA-1's 20 bytes.
    const int offset = hash.back() & 0x0F;
    // Each byte goes through quint8 so that a negative char does not spread its sign over the
    // higher bits. Clearing the top bit leaves a 31-bit number.
    const quint32 binary =
        (quint32(quint8(hash[offset]) & 0x7F) << 24) | (quint32(quint8(hash[offset + 1])) << 16) |
        (quint32(quint8(hash[offset + 2])) << 8) | quint32(quint8(hash[offset + 3]));
    // Ten to the power of `digits`, which fits 32 bits for 6 and 8. With six digits 1234007081
    // leaves 7081, shown as "007081".
    quint32 modulus = 1;
    for (int i = 0; i < digits; ++i)
        modulus *= 10;
    return QString::number(binary % modulus).rightJustified(digits, QLatin1Char('0'));
}

QString OneTimeCode::codeAt(std::chrono::seconds unixTime) const
{
    // Times before 1970 count as 0; a negative quotient would become an enormous unsigned counter.
    const qint64 seconds = std::max<qint64>(0, unixTime.count());
    // With a period of 30, second 59 is step 1 and second 60 step 2. The period must be at least 1
    // for this division.
    return hotp(secret, quint64(seconds / period.count()), digits, algorithm);
}

std::chrono::seconds OneTimeCode::remainingAt(std::chrono::seconds unixTime) const
{
    const qint64 seconds = std::max<qint64>(0, unixTime.count());
    // With a period of 30, second 59 leaves 1 and second 60 a full 30, so the result is never 0.
    return std::chrono::seconds(period.count() - seconds % period.count());
}

std::optional<OneTimeCode> OneTimeCode::fromText(const QString &text, QString *error)
{
    const QString typed = text.trimmed();
    if (!typed.startsWith(QLatin1String("otpauth://"), Qt::CaseInsensitive)) {
        OneTimeCode code;
        if (const std::optional<QByteArray> secret = fromBase32(typed)) {
            // A bare key says nothing else, so the member defaults stand: SHA-1, six digits, 30
            // seconds and no names.
            code.secret = *secret;
            return code;
        }
        setError(error, QStringLiteral("Not a secret: paste an otpauth:// address or the "
                                       "secret's Base32 text (letters A to Z and digits 2 to 7)"));
        return std::nullopt;
    }
    const QUrl url(typed, QUrl::StrictMode);
    if (!url.isValid()) {
        setError(error, QStringLiteral("The otpauth:// address cannot be read"));
        return std::nullopt;
    }
    // The kind of code sits where a URL has its host, so it is read from there.
    if (url.host().compare(QLatin1String("totp"), Qt::CaseInsensitive) != 0) {
        setError(error, QStringLiteral("Only time-based codes (otpauth://totp/) are supported"));
        return std::nullopt;
    }
    const QUrlQuery query(url);
    OneTimeCode code;
    // A missing and an empty parameter both read as empty text, which fromBase32 refuses;
    // hasQueryItem then picks the message that fits.
    const std::optional<QByteArray> secret =
        fromBase32(query.queryItemValue(QStringLiteral("secret"), QUrl::FullyDecoded));
    if (!secret) {
        setError(error, query.hasQueryItem(QStringLiteral("secret"))
                            ? QStringLiteral("The address's secret is not Base32 text")
                            : QStringLiteral("The address has no secret"));
        return std::nullopt;
    }
    code.secret = *secret;

    const QString algorithm =
        query.queryItemValue(QStringLiteral("algorithm"), QUrl::FullyDecoded).toUpper();
    if (algorithm == QLatin1String("SHA256"))
        code.algorithm = Algorithm::Sha256;
    else if (algorithm == QLatin1String("SHA512"))
        code.algorithm = Algorithm::Sha512;
    else if (!algorithm.isEmpty() && algorithm != QLatin1String("SHA1")) {
        setError(error,
                 QStringLiteral("Unknown algorithm \"%1\": SHA1, SHA256 or SHA512").arg(algorithm));
        return std::nullopt;
    }
    if (query.hasQueryItem(QStringLiteral("digits"))) {
        const QString digits = query.queryItemValue(QStringLiteral("digits"));
        // Compared as text, so "06" is refused and the toInt() below cannot fail.
        if (digits != QLatin1String("6") && digits != QLatin1String("8")) {
            setError(error, QStringLiteral("A code has 6 or 8 digits, not \"%1\"").arg(digits));
            return std::nullopt;
        }
        code.digits = digits.toInt();
    }
    if (query.hasQueryItem(QStringLiteral("period"))) {
        bool ok = false;
        const int period = query.queryItemValue(QStringLiteral("period")).toInt(&ok);
        // The lower bound also protects codeAt and remainingAt, which divide by the period.
        if (!ok || period < 1 || period > 86400) {
            setError(error, QStringLiteral("The period is a number of seconds from 1 to 86400"));
            return std::nullopt;
        }
        code.period = std::chrono::seconds(period);
    }

    // The label: "Issuer:account" or the account alone, the colon literal or encoded. The
    // issuer parameter, when given, wins; given empty, the whole label is the account.
    QString label = url.path(QUrl::FullyDecoded);
    if (label.startsWith(QLatin1Char('/')))
        label.remove(0, 1);
    const bool issuerGiven = query.hasQueryItem(QStringLiteral("issuer"));
    code.issuer = query.queryItemValue(QStringLiteral("issuer"), QUrl::FullyDecoded).trimmed();
    const QString prefix = code.issuer + QLatin1Char(':');
    // For the label "Acme:ann", no issuer parameter gives Acme and ann; issuer=Acme cuts its own
    // prefix; issuer=Other gives Other and ann; an empty one leaves the account "Acme:ann".
    // Matching the full prefix first lets an issuer hold a colon itself.
    const qsizetype colon = label.indexOf(QLatin1Char(':'));
    if (issuerGiven && !code.issuer.isEmpty() && label.startsWith(prefix))
        code.account = label.mid(prefix.size());
    else if (issuerGiven && code.issuer.isEmpty())
        code.account = label;
    else
        code.account = colon < 0 ? label : label.mid(colon + 1);
    code.account = code.account.trimmed();
    if (!issuerGiven && colon >= 0)
        code.issuer = label.left(colon).trimmed();
    return code;
}

OneTimeCode OneTimeCode::namedIfUnnamed(const QString &defaultIssuer,
                                        const QString &defaultAccount) const
{
    OneTimeCode named = *this;
    if (named.issuer.isEmpty())
        named.issuer = defaultIssuer;
    if (named.account.isEmpty())
        named.account = defaultAccount;
    return named;
}

QString OneTimeCode::toUri() const
{
    const auto encode = [](const QString &text) {
        return QString::fromLatin1(QUrl::toPercentEncoding(text));
    };
    // Colons inside the names are percent-encoded, but fromText decodes the label before splitting
    // it. The issuer parameter added below is what tells it where the issuer ends.
    const QString label =
        issuer.isEmpty() ? encode(account) : encode(issuer) + QLatin1Char(':') + encode(account);
    QString uri =
        QStringLiteral("otpauth://totp/") + label + QStringLiteral("?secret=") + toBase32(secret);
    // An account with a colon and no issuer is said to have none, or it would read as one.
    if (!issuer.isEmpty() || account.contains(QLatin1Char(':')))
        uri += QStringLiteral("&issuer=") + encode(issuer);
    // arg() works on this literal alone, not on `uri`, so percent signs from the encoded names are
    // never taken for placeholders.
    return uri + QStringLiteral("&algorithm=%1&digits=%2&period=%3")
                     .arg(nameOf(algorithm))
                     .arg(digits)
                     .arg(period.count());
}

std::optional<QList<OneTimeCode>> OneTimeCode::fromMigration(const QString &uri, QString *error)
{
    const QUrl url(uri.trimmed());
    if (url.scheme() != QLatin1String("otpauth-migration") ||
        url.host() != QLatin1String("offline")) {
        setError(error, QStringLiteral("Not an authenticator export "
                                       "(otpauth-migration://offline?data=…)"));
        return std::nullopt;
    }
    // Base64 whose "+" may arrive as a blank when the address was not encoded.
    QString data = QUrlQuery(url).queryItemValue(QStringLiteral("data"), QUrl::FullyDecoded);
    data.replace(QLatin1Char(' '), QLatin1Char('+'));
    const QByteArray::FromBase64Result payload =
        QByteArray::fromBase64Encoding(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty data decodes without an error, so it needs its own test.
    if (data.isEmpty() || !payload) {
        setError(error, QStringLiteral("The export's data cannot be read"));
        return std::nullopt;
    }
    QList<OneTimeCode> codes;
    WireReader reader(*payload);
    quint32 field = 0, wire = 0;
    while (reader.next(field, wire)) {
        // Only length-prefixed fields numbered 1 are entries. When skip() fails it also marks the
        // reader, so the break ends in the failed() check after the loop.
        if (field != 1 || wire != 2) {
            if (!reader.skip(wire))
                break;
            continue;
        }
        const std::optional<QByteArrayView> message = reader.bytes();
        bool usable = false;
        const std::optional<OneTimeCode> code =
            message ? migratedCode(*message, usable) : std::nullopt;
        // One malformed entry rejects the whole export, while a well-formed but unusable one is
        // only left out.
        if (!code) {
            setError(error, QStringLiteral("The export's data cannot be read"));
            return std::nullopt;
        }
        if (usable)
            codes << *code;
    }
    if (reader.failed()) {
        setError(error, QStringLiteral("The export's data cannot be read"));
        return std::nullopt;
    }
    if (codes.isEmpty()) {
        setError(error, QStringLiteral("The export holds no time-based codes"));
        return std::nullopt;
    }
    return codes;
}

#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <optional>

// Time-based one-time codes (RFC 6238 over RFC 4226's HOTP): what an authenticator app shows
// for a site's second factor, and the forms its secret is handed over in.
struct OneTimeCode
{
    enum class Algorithm
    {
        Sha1,
        Sha256,
        Sha512,
    };

    QByteArray secret; // the raw key, never empty
    Algorithm algorithm = Algorithm::Sha1;
    int digits = 6; // 6 or 8
    std::chrono::seconds period{30};
    QString issuer;  // may be empty
    QString account; // may be empty

    // A secret as a person pastes it: an otpauth://totp/ URI, or bare Base32 text (either case,
    // blanks and missing padding accepted). Anything else: nullopt, and `error` says why.
    static std::optional<OneTimeCode> fromText(const QString &text, QString *error = nullptr);
    // The secrets of a Google Authenticator export (otpauth-migration://offline?data=…), its
    // time-based ones in order; nullopt when it is not one, and `error` says why.
    static std::optional<QList<OneTimeCode>> fromMigration(const QString &uri,
                                                           QString *error = nullptr);

    // The same code named `issuer` and `account` where it names neither itself: a bare key
    // takes the names of the entry that keeps it.
    OneTimeCode namedIfUnnamed(const QString &defaultIssuer, const QString &defaultAccount) const;

    // The normalised URI: otpauth://totp/<issuer>:<account>?secret=…&issuer=…&algorithm=…
    // &digits=…&period=…, Base32 without padding; it reads back as the same code.
    QString toUri() const;

    // The code at `unixTime` (seconds since 1970 UTC), `digits` long with leading zeros.
    QString codeAt(std::chrono::seconds unixTime) const;
    // Seconds from `unixTime` until the code changes (1 to period).
    std::chrono::seconds remainingAt(std::chrono::seconds unixTime) const;

    bool operator==(const OneTimeCode &) const = default;

    // RFC 4226's HOTP value of `counter`, `digits` long.
    static QString hotp(const QByteArray &secret, quint64 counter, int digits,
                        Algorithm algorithm = Algorithm::Sha1);
    // RFC 4648 Base32; decode takes either case, blanks and missing padding.
    static QString toBase32(const QByteArray &bytes);
    static std::optional<QByteArray> fromBase32(const QString &text);
};

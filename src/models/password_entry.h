#pragma once

#include "core/error.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>

// A value of the wrong kind under one of the record's keys; names the key and both kinds,
// never the value (it may be a password).
class TypeError : public Error
{
public:
    using Error::Error;

    void raise() const override { throw *this; }
    TypeError *clone() const override { return new TypeError(*this); }
};

// One vault entry. Built once with all nine values and never changed: an edit builds a new
// record with the same id. Its document form is the nine keys of keys(), nothing else.
class PasswordEntry
{
public:
    PasswordEntry(QString id, QString siteName, QString siteAddress, QString email,
                  QString number, QString nickName, QString password, bool isOtpEnabled,
                  QString additionalDetails);

    // The document's keys in the record's order (a QVariantMap sorts them).
    static const QStringList &keys();

    // The document content: the nine keys, values unchanged.
    QVariantMap toMap() const;
    // Missing or null values give the empty text (false for "isOtpEnabled"); other keys are
    // ignored. Throws TypeError for a present value of another kind: nothing is converted.
    static PasswordEntry fromMap(const QVariantMap &map);

    const QString &id() const { return m_id; }
    const QString &siteName() const { return m_siteName; }
    const QString &siteAddress() const { return m_siteAddress; }
    const QString &email() const { return m_email; }
    const QString &number() const { return m_number; }
    const QString &nickName() const { return m_nickName; }
    const QString &password() const { return m_password; }
    bool isOtpEnabled() const { return m_isOtpEnabled; }
    const QString &additionalDetails() const { return m_additionalDetails; }

    bool operator==(const PasswordEntry &) const = default;

private:
    // Not const, so that records can be assigned and kept in lists; no setter changes them.
    QString m_id;
    QString m_siteName;
    QString m_siteAddress;
    QString m_email;
    QString m_number;
    QString m_nickName;
    QString m_password;
    bool m_isOtpEnabled = false;
    QString m_additionalDetails;
};

// Nine implicitly shared texts and a flag: lists move records by copying their bytes.
Q_DECLARE_TYPEINFO(PasswordEntry, Q_RELOCATABLE_TYPE);

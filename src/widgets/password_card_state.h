#pragma once

#include "core/one_time_code.h"
#include "models/password_entry.h"
#include "platform/clipboard.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <memory>
#include <optional>

// The password card's view of its entry and its one field of its own: whether the password is
// masked. The card reads everything else from `entry` each time it changes; nothing is kept
// besides the map the home screen hands in.
class PasswordCardState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The entry's document form (PasswordEntry::toMap()): the nine keys.
    Q_PROPERTY(QVariantMap entry READ entry WRITE setEntry NOTIFY entryChanged)
    Q_PROPERTY(QString siteName READ siteName NOTIFY entryChanged)
    Q_PROPERTY(QString email READ email NOTIFY entryChanged)
    Q_PROPERTY(bool isOtpEnabled READ isOtpEnabled NOTIFY entryChanged)
    Q_PROPERTY(QString password READ password NOTIFY entryChanged)
    Q_PROPERTY(QString additionalDetails READ additionalDetails NOTIFY entryChanged)
    // The avatar's character.
    Q_PROPERTY(QString initial READ initial NOTIFY entryChanged)
    // The rows of the body that have a value, in order: maps of icon, label and value.
    Q_PROPERTY(QVariantList detailRows READ detailRows NOTIFY entryChanged)
    Q_PROPERTY(bool isMasked READ isMasked NOTIFY isMaskedChanged)
    // What the password box shows: the mask, or the password as stored.
    Q_PROPERTY(QString shownPassword READ shownPassword NOTIFY shownPasswordChanged)
    Q_PROPERTY(QString mask READ mask CONSTANT)
    // The entry's one-time code secret, an otpauth:// URI; empty without one.
    Q_PROPERTY(QString oneTimeCode READ oneTimeCode WRITE setOneTimeCode NOTIFY oneTimeCodeChanged)
    Q_PROPERTY(bool hasCode READ hasCode NOTIFY oneTimeCodeChanged)
    // Whether the card shows the code now (it is open): only then is it made, and kept current.
    Q_PROPERTY(bool codeShown READ codeShown WRITE setCodeShown NOTIFY codeShownChanged)
    // While shown: the current code in groups of three ("123 456"), the whole seconds until it
    // changes and its period; empty and 0 otherwise.
    Q_PROPERTY(QString code READ code NOTIFY codeChanged)
    Q_PROPERTY(int codeRemaining READ codeRemaining NOTIFY codeChanged)
    Q_PROPERTY(int codePeriod READ codePeriod NOTIFY oneTimeCodeChanged)
    Q_PROPERTY(QString monospaceFamily READ monospaceFamily CONSTANT)

public:
    // Twelve bullets, whatever the password's length, so the mask tells nothing about it.
    static inline const QString Mask = QString(12, QChar(0x2022));
    static inline const QString CopiedMessage = QStringLiteral("Password copied to clipboard!");
    static inline const QString EmailCopiedMessage = QStringLiteral("Email copied to clipboard!");
    static inline const QString NickNameCopiedMessage =
        QStringLiteral("Username copied to clipboard!");
    static inline const QString CodeCopiedMessage = QStringLiteral("Code copied to clipboard!");

    explicit PasswordCardState(QObject *parent = nullptr);
    ~PasswordCardState() override;

    QVariantMap entry() const { return m_entry; }
    void setEntry(const QVariantMap &entry);

    QString siteName() const { return m_record.siteName(); }
    QString email() const { return m_record.email(); }
    bool isOtpEnabled() const { return m_record.isOtpEnabled(); }
    QString password() const { return m_record.password(); }
    QString additionalDetails() const { return m_record.additionalDetails(); }
    QString initial() const;
    QVariantList detailRows() const;
    bool isMasked() const { return m_isMasked; }
    QString shownPassword() const { return m_isMasked ? Mask : m_record.password(); }
    QString mask() const { return Mask; }
    QString monospaceFamily() const;
    QString oneTimeCode() const { return m_codeUri; }
    void setOneTimeCode(const QString &uri);
    bool hasCode() const { return m_code.has_value(); }
    bool codeShown() const { return m_codeShown; }
    void setCodeShown(bool shown);
    QString code() const { return m_codeText; }
    int codeRemaining() const { return m_codeRemaining; }
    int codePeriod() const { return m_code ? int(m_code->period.count()) : 0; }

    // The reveal toggle.
    Q_INVOKABLE void toggleMasked();
    // Puts `text` on the program's clipboard, which clears it again after a while, and asks the
    // card for its confirmation.
    Q_INVOKABLE void copyToClipboard(const QString &text);
    // Copies the e-mail, or the nickname when there is no e-mail; nothing when both are empty.
    Q_INVOKABLE void copyLogin();
    // Copies the current code, digits only, as a secret.
    Q_INVOKABLE void copyCode();
    // Reads the clock again: the code and the seconds left. The card's timer calls it at each
    // second; tests that move the clock call it themselves.
    void refreshCode();

signals:
    void entryChanged();
    void isMaskedChanged();
    void shownPasswordChanged();
    void oneTimeCodeChanged();
    void codeShownChanged();
    void codeChanged();
    // The card shows `message` in its snackbar.
    void showSnackbar(const QString &message);

private:
    // One row of the body, or nothing when the value is the empty text (blanks are a value).
    static std::optional<QVariantMap> buildDetailRow(const QString &icon, const QString &label,
                                                     const QString &value);

    QVariantMap m_entry;
    PasswordEntry m_record = PasswordEntry::fromMap({});
    bool m_isMasked = true;
    std::shared_ptr<Clipboard> m_clipboard; // the program's one clipboard
    QString m_codeUri;
    std::optional<OneTimeCode> m_code;
    bool m_codeShown = false;
    QString m_codeText;
    int m_codeRemaining = 0;
    QTimer m_codeTimer; // to the next whole second, while the code is shown
};

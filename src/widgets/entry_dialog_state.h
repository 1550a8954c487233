#pragma once

#include "core/password_generator.h"
#include "models/password_entry.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

// The entry dialog's mutable fields, its validation and its submit action. The dialog is a view
// over it; nothing here touches the cloud: a valid submit hands the built entry over through
// `submitted` and the dialog's owner saves it.
class EntryDialogState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // True while an existing entry is being edited; false when adding. Set by initialise().
    Q_PROPERTY(bool isEditing READ isEditing NOTIFY isEditingChanged)
    // The texts of the seven fields; numberText holds the phone number without its prefix.
    Q_PROPERTY(
        QString siteNameText READ siteNameText WRITE setSiteNameText NOTIFY siteNameTextChanged)
    Q_PROPERTY(QString siteAddressText READ siteAddressText WRITE setSiteAddressText NOTIFY
                   siteAddressTextChanged)
    Q_PROPERTY(QString emailText READ emailText WRITE setEmailText NOTIFY emailTextChanged)
    Q_PROPERTY(QString numberText READ numberText WRITE setNumberText NOTIFY numberTextChanged)
    Q_PROPERTY(
        QString nickNameText READ nickNameText WRITE setNickNameText NOTIFY nickNameTextChanged)
    Q_PROPERTY(
        QString passwordText READ passwordText WRITE setPasswordText NOTIFY passwordTextChanged)
    Q_PROPERTY(QString detailsText READ detailsText WRITE setDetailsText NOTIFY detailsTextChanged)
    Q_PROPERTY(bool isOtpEnabled READ isOtpEnabled WRITE setOtpEnabled NOTIFY isOtpEnabledChanged)
    Q_PROPERTY(bool isObscured READ isObscured NOTIFY isObscuredChanged)
    // The one-time code secret as typed or pasted: an otpauth:// URI or Base32 text; empty for
    // none. Hidden like the password, with a toggle of its own.
    Q_PROPERTY(QString codeText READ codeText WRITE setCodeText NOTIFY codeTextChanged)
    Q_PROPERTY(bool isCodeObscured READ isCodeObscured NOTIFY isCodeObscuredChanged)
    // The entry's own auto-type sequence as typed; empty for the default one.
    Q_PROPERTY(
        QString sequenceText READ sequenceText WRITE setSequenceText NOTIFY sequenceTextChanged)
    // Whether the browser extension may give the entry to pages served over plain http although
    // its address is https (an address without a scheme counts as https).
    Q_PROPERTY(
        bool plainHttpFill READ plainHttpFill WRITE setPlainHttpFill NOTIFY plainHttpFillChanged)
    // The address as typed is one that plain http pages get only with that allowance: not
    // empty, and not an http:// address.
    Q_PROPERTY(bool offersPlainHttpFill READ offersPlainHttpFill NOTIFY siteAddressTextChanged)
    // The messages shown under the required fields since the last submit; empty when it passed.
    Q_PROPERTY(QString siteNameError READ siteNameError NOTIFY errorsChanged)
    Q_PROPERTY(QString emailError READ emailError NOTIFY errorsChanged)
    Q_PROPERTY(QString passError READ passError NOTIFY errorsChanged)
    Q_PROPERTY(QString codeError READ codeError NOTIFY errorsChanged)
    Q_PROPERTY(QString sequenceError READ sequenceError NOTIFY errorsChanged)
    // What generatePassword() makes: the generator's options in their settings form (kind
    // "characters" or "passphrase", length, lowerCase, capitals, digits, symbols,
    // avoidLookAlikes, everySet, words, separator, capitalise, addDigit), the last ones chosen,
    // and the strength they give, in bits.
    Q_PROPERTY(QVariantMap generatorOptions READ generatorOptions NOTIFY generatorOptionsChanged)
    Q_PROPERTY(int generatorBits READ generatorBits NOTIFY generatorOptionsChanged)
    // The password's strength as typed, scored with the site name, e-mail and nickname as the
    // person's own words: 0 (Bad) to 4 (Excellent), -1 while the password is empty. Advice
    // only: it never stops a save.
    Q_PROPERTY(int strength READ strength NOTIFY strengthChanged)
    // "Bad", "Poor", "Weak", "Good", "Excellent"; empty while the password is empty.
    Q_PROPERTY(QString strengthText READ strengthText NOTIFY strengthChanged)

public:
    using RandomSource = PasswordGenerator::RandomSource;
    // Microseconds since the Unix epoch.
    using Clock = std::function<qint64()>;

    static inline const QString PhonePrefix = QStringLiteral("+91 ");
    // What generatePassword() draws from and how many: the generator's defaults.
    static inline const QString Alphabet = PasswordGenerator::alphabet({});
    static constexpr int GeneratedLength = PasswordGenerator::DefaultLength;
    // Labels of the required fields, which their messages repeat.
    static inline const QString SiteNameLabel = QStringLiteral("Site / App Name");
    static inline const QString EmailLabel = QStringLiteral("Email");
    static inline const QString PasswordLabel = QStringLiteral("Password");
    static inline const QString CodeLabel = QStringLiteral("One-Time Code Secret (Optional)");

    // Over the operating system's secure random source and the system clock.
    explicit EntryDialogState(QObject *parent = nullptr);

    // Tests only: the defaults are the ones to ship.
    void setRandomSource(RandomSource source)
    {
        m_generator = PasswordGenerator(std::move(source));
    }
    void setClock(Clock clock) { m_clock = std::move(clock); }

    // Starts afresh: from `entry` (edit mode) with its one-time code secret and auto-type
    // sequence (empty: none) and its plain http allowance, or empty (add mode); the password
    // and secret hidden, no messages.
    void initialise(const std::optional<PasswordEntry> &entry, const QString &oneTimeCode = {},
                    const QString &autoTypeSequence = {}, bool plainHttpFill = false);
    // The same for QML: null or undefined adds, a map with the record's keys edits. A map that
    // cannot be read is reported as a warning (without its values) and adds.
    Q_INVOKABLE void initialise(const QVariant &entry, const QString &oneTimeCode = {},
                                const QString &autoTypeSequence = {}, bool plainHttpFill = false);

    bool isEditing() const { return m_entry.has_value(); }
    QString siteNameText() const { return m_siteNameText; }
    QString siteAddressText() const { return m_siteAddressText; }
    QString emailText() const { return m_emailText; }
    QString numberText() const { return m_numberText; }
    QString nickNameText() const { return m_nickNameText; }
    QString passwordText() const { return m_passwordText; }
    QString detailsText() const { return m_detailsText; }
    bool isOtpEnabled() const { return m_isOtpEnabled; }
    bool isObscured() const { return m_isObscured; }
    QString codeText() const { return m_codeText; }
    bool isCodeObscured() const { return m_isCodeObscured; }
    QString codeError() const { return m_codeError; }
    QString sequenceText() const { return m_sequenceText; }
    QString sequenceError() const { return m_sequenceError; }
    bool plainHttpFill() const { return m_plainHttpFill; }
    bool offersPlainHttpFill() const;
    QString siteNameError() const { return m_siteNameError; }
    QString emailError() const { return m_emailError; }
    QString passError() const { return m_passError; }
    int strength() const { return m_strength; }
    QString strengthText() const;

    void setSiteNameText(const QString &text);
    void setSiteAddressText(const QString &text);
    void setEmailText(const QString &text);
    void setNumberText(const QString &text);
    void setNickNameText(const QString &text);
    void setPasswordText(const QString &text);
    void setDetailsText(const QString &text);
    void setOtpEnabled(bool enabled);
    void setCodeText(const QString &text);
    void setSequenceText(const QString &text);
    void setPlainHttpFill(bool allowed);

    Q_INVOKABLE void toggleObscured();
    Q_INVOKABLE void toggleCodeObscured();
    // Replaces the password with the generator's default: 16 characters drawn uniformly from
    // Alphabet. The field stays hidden or shown as it was.
    Q_INVOKABLE void generatePassword();
    QVariantMap generatorOptions() const { return m_options.toMap(); }
    int generatorBits() const;
    // Changes one option (a key of generatorOptions), kept for the next dialog too.
    Q_INVOKABLE void setGeneratorOption(const QString &key, const QVariant &value);
    // Back to the defaults: 16 characters from the 72 of Alphabet.
    Q_INVOKABLE void resetGeneratorOptions();
    // Checks every field in one pass and sets all the messages; true when all pass. Texts are
    // checked as typed: blanks are not empty (but a secret of blanks is none).
    Q_INVOKABLE bool validate();
    // Validates; when that passes, emits `submitted` once with the built entry and secret.
    Q_INVOKABLE void submit();

signals:
    void isEditingChanged();
    void siteNameTextChanged();
    void siteAddressTextChanged();
    void emailTextChanged();
    void numberTextChanged();
    void nickNameTextChanged();
    void passwordTextChanged();
    void detailsTextChanged();
    void isOtpEnabledChanged();
    void isObscuredChanged();
    void codeTextChanged();
    void isCodeObscuredChanged();
    void sequenceTextChanged();
    void plainHttpFillChanged();
    void errorsChanged();
    void strengthChanged();
    void generatorOptionsChanged();
    // The built entry as PasswordEntry::toMap() gives it, its one-time code secret as a
    // normalised otpauth:// URI (empty for none; a secret turns isOtpEnabled on) and its
    // auto-type sequence, trimmed (empty for the default), and whether plain http pages may be
    // given it (only where the address offers that choice).
    void submitted(const QVariantMap &entry, const QString &oneTimeCode,
                   const QString &autoTypeSequence, bool plainHttpFill);

private:
    // The entry as typed; a secret (`code`, from builtCode()) turns isOtpEnabled on.
    PasswordEntry buildEntry(const QString &code) const;
    // The secret typed, normalised; empty for none. Only after a passing validate().
    QString builtCode() const;
    void setErrors(const QString &siteName, const QString &email, const QString &pass,
                   const QString &code, const QString &sequence);
    void updateStrength();

    std::optional<PasswordEntry> m_entry;
    QString m_siteNameText;
    QString m_siteAddressText;
    QString m_emailText;
    QString m_numberText;
    QString m_nickNameText;
    QString m_passwordText;
    QString m_detailsText;
    bool m_isOtpEnabled = false;
    bool m_isObscured = true;
    QString m_codeText;
    bool m_isCodeObscured = true;
    QString m_sequenceText;
    bool m_plainHttpFill = false;
    QString m_siteNameError;
    QString m_emailError;
    QString m_passError;
    QString m_codeError;
    QString m_sequenceError;
    int m_strength = -1;
    PasswordGenerator m_generator;
    PasswordGenerator::Options m_options;
    void setGeneratorOptions(const PasswordGenerator::Options &options);
    Clock m_clock;
};

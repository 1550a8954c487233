/*
 * Holds what the entry dialog shows while an entry is added or edited, and turns it into a
 * submitted record. initialise() fills the fields from an entry or blanks them, the setters
 * announce real changes and keep the password strength current, and submit() validates before it
 * builds the entry. The password generator's options live here too and are written to QSettings
 * whenever they change, so the next dialog starts with them.
 */
#include "widgets/entry_dialog_state.h"

#include "core/auto_type_sequence.h"
#include "core/one_time_code.h"
#include "core/password_strength.h"
#include "core/text.h"

#include <QJSValue>
#include <QSettings>
#include <chrono>

namespace {

// Where the generator's last options are kept.
const QString GeneratorGroup = QStringLiteral("generator");

// Stores first and signals afterwards, so a handler reads the new value. An equal value is
// dropped, which also stops a two-way binding from going round in circles.
template <typename T, typename Signal>
void assign(EntryDialogState *state, T &field, const T &value, Signal changed)
{
    if (value == field)
        return;
    field = value;
    emit(state->*changed)();
}

} // namespace

EntryDialogState::EntryDialogState(QObject *parent)
    : QObject(parent), m_clock([] {
          using namespace std::chrono;
          return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
      })
{
    // The site name, e-mail and nickname count as well as the password, because the evaluation is
    // given their words: typing the site name can change the strength of an unchanged password.
    for (const auto changed :
         {&EntryDialogState::passwordTextChanged, &EntryDialogState::siteNameTextChanged,
          &EntryDialogState::emailTextChanged, &EntryDialogState::nickNameTextChanged})
        connect(this, changed, this, &EntryDialogState::updateStrength);
    QSettings settings;
    settings.beginGroup(GeneratorGroup);
    QVariantMap saved;
    for (const QString &key : settings.childKeys())
        saved.insert(key, settings.value(key));
    m_options = PasswordGenerator::Options::fromMap(saved);
}

void EntryDialogState::updateStrength()
{
    // -1 stands for no password at all, which keeps it apart from the lowest band; strengthText()
    // turns it into an empty text.
    const int strength =
        m_passwordText.isEmpty()
            ? -1
            : int(PasswordStrength::evaluate(
                  m_passwordText,
                  PasswordStrength::entryWords(m_siteNameText, m_emailText, m_nickNameText)));
    if (strength == m_strength)
        return;
    m_strength = strength;
    emit strengthChanged();
}

QString EntryDialogState::strengthText() const
{
    return m_strength < 0 ? QString() : PasswordStrength::name(PasswordStrength::Band(m_strength));
}

void EntryDialogState::initialise(const std::optional<PasswordEntry> &entry,
                                  const QString &oneTimeCode, const QString &autoTypeSequence,
                                  bool plainHttpFill)
{
    // Read before m_entry is replaced, so that isEditingChanged is emitted only on a switch
    // between adding and editing, and last, when all fields already hold the new values.
    const bool wasEditing = isEditing();
    m_entry = entry;
    // Adding goes through the same setters with a blank entry, so nothing typed for an earlier one
    // is left over. The values kept beside an entry are ignored when there is none.
    const PasswordEntry shown =
        entry.value_or(PasswordEntry({}, {}, {}, {}, {}, {}, {}, false, {}));
    setSiteNameText(shown.siteName());
    setSiteAddressText(shown.siteAddress());
    setEmailText(shown.email());
    // The prefix is taken off for typing; buildEntry() puts it on again.
    setNumberText(QString(shown.number()).remove(PhonePrefix));
    setNickNameText(shown.nickName());
    setPasswordText(shown.password());
    setDetailsText(shown.additionalDetails());
    setOtpEnabled(shown.isOtpEnabled());
    setCodeText(entry ? oneTimeCode : QString());
    setSequenceText(entry ? autoTypeSequence : QString());
    setPlainHttpFill(entry && plainHttpFill);
    // A toggle is all there is, so it is used only when the text is showing: the dialog opens with
    // password and code hidden, whatever it was left at.
    if (!m_isObscured)
        toggleObscured();
    if (!m_isCodeObscured)
        toggleCodeObscured();
    setErrors({}, {}, {}, {}, {});
    if (wasEditing != isEditing())
        emit isEditingChanged();
}

void EntryDialogState::initialise(const QVariant &entry, const QString &oneTimeCode,
                                  const QString &autoTypeSequence, bool plainHttpFill)
{
    // QML may hand over a JavaScript object wrapped in a QJSValue; unwrapped, an object becomes a
    // QVariantMap, while undefined and null end in the branch for a new entry.
    const QVariant value = entry.metaType() == QMetaType::fromType<QJSValue>()
                               ? entry.value<QJSValue>().toVariant()
                               : entry;
    if (!value.isValid() || value.isNull()) {
        initialise(std::nullopt);
        return;
    }
    if (value.metaType() != QMetaType::fromType<QVariantMap>()) {
        qWarning("EntryDialog: the entry is a %s, not a map; adding a new one", value.typeName());
        initialise(std::nullopt);
        return;
    }
    try {
        // fromMap() is evaluated before the other overload runs, so an entry that cannot be read
        // has not filled any field when the handler falls back to a blank one.
        initialise(PasswordEntry::fromMap(value.toMap()), oneTimeCode, autoTypeSequence,
                   plainHttpFill);
    } catch (const TypeError &error) {
        // The message names the key and the kinds, never the value.
        qWarning().noquote() << "EntryDialog: the entry cannot be read, adding a new one:"
                             << error.message();
        initialise(std::nullopt);
    }
}

void EntryDialogState::setSiteNameText(const QString &text)
{
    assign(this, m_siteNameText, text, &EntryDialogState::siteNameTextChanged);
}

void EntryDialogState::setSiteAddressText(const QString &text)
{
    assign(this, m_siteAddressText, text, &EntryDialogState::siteAddressTextChanged);
}

void EntryDialogState::setEmailText(const QString &text)
{
    assign(this, m_emailText, text, &EntryDialogState::emailTextChanged);
}

void EntryDialogState::setNumberText(const QString &text)
{
    assign(this, m_numberText, text, &EntryDialogState::numberTextChanged);
}

void EntryDialogState::setNickNameText(const QString &text)
{
    assign(this, m_nickNameText, text, &EntryDialogState::nickNameTextChanged);
}

void EntryDialogState::setPasswordText(const QString &text)
{
    assign(this, m_passwordText, text, &EntryDialogState::passwordTextChanged);
}

void EntryDialogState::setDetailsText(const QString &text)
{
    assign(this, m_detailsText, text, &EntryDialogState::detailsTextChanged);
}

void EntryDialogState::setOtpEnabled(bool enabled)
{
    if (enabled == m_isOtpEnabled)
        return;
    m_isOtpEnabled = enabled;
    emit isOtpEnabledChanged();
}

void EntryDialogState::setCodeText(const QString &text)
{
    assign(this, m_codeText, text, &EntryDialogState::codeTextChanged);
}

void EntryDialogState::setSequenceText(const QString &text)
{
    assign(this, m_sequenceText, text, &EntryDialogState::sequenceTextChanged);
}

void EntryDialogState::setPlainHttpFill(bool allowed)
{
    assign(this, m_plainHttpFill, allowed, &EntryDialogState::plainHttpFillChanged);
}

// The permission is offered only for a valid address whose scheme is something other than http:
// one with https gives true, one with http or an empty field that yields no valid address gives
// false.
bool EntryDialogState::offersPlainHttpFill() const
{
    const QUrl address = Text::webAddress(m_siteAddressText);
    return address.isValid() && address.scheme() != QLatin1String("http");
}

void EntryDialogState::toggleObscured()
{
    m_isObscured = !m_isObscured;
    emit isObscuredChanged();
}

void EntryDialogState::toggleCodeObscured()
{
    m_isCodeObscured = !m_isCodeObscured;
    emit isCodeObscuredChanged();
}

void EntryDialogState::generatePassword()
{
    setPasswordText(m_generator.generate(m_options));
}

int EntryDialogState::generatorBits() const
{
    // The conversion drops any fraction, so 77.9 bits are shown as 77.
    return int(PasswordGenerator::entropyBits(m_options));
}

void EntryDialogState::setGeneratorOption(const QString &key, const QVariant &value)
{
    // One option is changed by way of the map form: the current options are written out, the one
    // value replaced and the whole read back. The map's own keys decide what counts as an option,
    // so an unknown name is logged and changes nothing.
    QVariantMap map = m_options.toMap();
    if (!map.contains(key)) {
        qWarning("EntryDialog: no generator option \"%s\"", qPrintable(key));
        return;
    }
    map.insert(key, value);
    setGeneratorOptions(PasswordGenerator::Options::fromMap(map));
}

void EntryDialogState::resetGeneratorOptions()
{
    setGeneratorOptions({});
}

void EntryDialogState::setGeneratorOptions(const PasswordGenerator::Options &options)
{
    // Compared after normalising, so a request that comes down to the current options is neither
    // saved nor signalled.
    const PasswordGenerator::Options normalised = options.normalised();
    if (normalised == m_options)
        return;
    m_options = normalised;
    QSettings settings;
    settings.beginGroup(GeneratorGroup);
    const QVariantMap map = m_options.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        settings.setValue(it.key(), it.value());
    emit generatorOptionsChanged();
}

bool EntryDialogState::validate()
{
    const auto required = [](const QString &text, const QString &label) {
        return text.isEmpty() ? label + QStringLiteral(" is required") : QString();
    };
    QString codeError;
    // Tested before the ordinary parsing so that an export gets its own message. The prefix is
    // matched in any letter case and after leading blanks.
    if (Text::trimmed(m_codeText)
            .startsWith(QLatin1String("otpauth-migration:"), Qt::CaseInsensitive))
        codeError = QStringLiteral("An authenticator export holds several accounts: bring it in "
                                   "with Import");
    else if (!Text::trimmed(m_codeText).isEmpty())
        OneTimeCode::fromText(m_codeText, &codeError);
    QString sequenceError;
    // The parsed results of code and sequence are thrown away here; only the error texts matter.
    // Both fields are optional, and blanks alone count as empty.
    if (const QString sequence = Text::trimmed(m_sequenceText); !sequence.isEmpty())
        AutoTypeSequence::parse(sequence, &sequenceError);
    setErrors(required(m_siteNameText, SiteNameLabel), required(m_emailText, EmailLabel),
              required(m_passwordText, PasswordLabel), codeError, sequenceError);
    return m_siteNameError.isEmpty() && m_emailError.isEmpty() && m_passError.isEmpty() &&
           m_codeError.isEmpty() && m_sequenceError.isEmpty();
}

void EntryDialogState::submit()
{
    if (!validate())
        return;
    // Built once and used twice: the signal carries the code itself, and its presence switches the
    // entry's one-time code flag on.
    const QString code = builtCode();
    // The permission is checked against the address again: ticked for an https address that was
    // then changed to http, it is submitted as false.
    emit submitted(buildEntry(code).toMap(), code, Text::trimmed(m_sequenceText),
                   m_plainHttpFill && offersPlainHttpFill());
}

QString EntryDialogState::builtCode() const
{
    const std::optional<OneTimeCode> code =
        Text::trimmed(m_codeText).isEmpty() ? std::nullopt : OneTimeCode::fromText(m_codeText);
    // A bare key names nothing: the entry names it, so that an export reads well elsewhere.
    return code ? code->namedIfUnnamed(Text::trimmed(m_siteNameText), Text::trimmed(m_emailText))
                      .toUri()
                : QString();
}

PasswordEntry EntryDialogState::buildEntry(const QString &code) const
{
    QString id;
    if (m_entry) {
        // An edited entry keeps its id, so that saving replaces it and does not add a second one.
        id = m_entry->id();
    } else {
        using namespace std::chrono;
        // Whole milliseconds, rounded down also before the epoch.
        id = QString::number(floor<milliseconds>(microseconds(m_clock())).count());
    }
    // The prefix goes on whenever something was typed, blanks included.
    const QString number =
        m_numberText.isEmpty() ? QString() : PhonePrefix + Text::trimmed(m_numberText);
    // The password is the one text taken exactly as typed, since blanks at its ends are part of
    // it. The one-time code flag is also set when a code was entered with the switch off.
    return PasswordEntry(id, Text::trimmed(m_siteNameText), Text::trimmed(m_siteAddressText),
                         Text::trimmed(m_emailText), number, Text::trimmed(m_nickNameText),
                         m_passwordText, m_isOtpEnabled || !code.isEmpty(),
                         Text::trimmed(m_detailsText));
}

void EntryDialogState::setErrors(const QString &siteName, const QString &email, const QString &pass,
                                 const QString &code, const QString &sequence)
{
    // All five messages share one signal, which is emitted once after the last is stored, so a
    // handler never sees a mix of old and new ones.
    if (siteName == m_siteNameError && email == m_emailError && pass == m_passError &&
        code == m_codeError && sequence == m_sequenceError)
        return;
    m_sequenceError = sequence;
    m_siteNameError = siteName;
    m_emailError = email;
    m_passError = pass;
    m_codeError = code;
    emit errorsChanged();
}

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

template <typename Signal>
void assign(EntryDialogState *state, QString &field, const QString &text, Signal changed)
{
    if (text == field)
        return;
    field = text;
    emit(state->*changed)();
}

} // namespace

EntryDialogState::EntryDialogState(QObject *parent)
    : QObject(parent), m_clock([] {
          using namespace std::chrono;
          return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
      })
{
    for (const auto changed :
         {&EntryDialogState::passCtrlChanged, &EntryDialogState::siteNameCtrlChanged,
          &EntryDialogState::emailCtrlChanged, &EntryDialogState::nickNameCtrlChanged})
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
    const int strength =
        m_passCtrl.isEmpty()
            ? -1
            : int(PasswordStrength::evaluate(
                  m_passCtrl,
                  PasswordStrength::entryWords(m_siteNameCtrl, m_emailCtrl, m_nickNameCtrl)));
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
                                  const QString &oneTimeCode, const QString &autoTypeSequence)
{
    const bool wasEditing = isEditing();
    m_entry = entry;
    const PasswordEntry shown =
        entry.value_or(PasswordEntry({}, {}, {}, {}, {}, {}, {}, false, {}));
    setSiteNameCtrl(shown.siteName());
    setSiteAddrCtrl(shown.siteAddress());
    setEmailCtrl(shown.email());
    setNumberCtrl(QString(shown.number()).remove(PhonePrefix));
    setNickNameCtrl(shown.nickName());
    setPassCtrl(shown.password());
    setDetailsCtrl(shown.additionalDetails());
    setOtpEnabled(shown.isOtpEnabled());
    setCodeCtrl(entry ? oneTimeCode : QString());
    setSequenceCtrl(entry ? autoTypeSequence : QString());
    if (!m_isObscured)
        toggleObscured();
    if (!m_isCodeObscured)
        toggleCodeObscured();
    setErrors({}, {}, {}, {}, {});
    if (wasEditing != isEditing())
        emit isEditingChanged();
}

void EntryDialogState::initialise(const QVariant &entry, const QString &oneTimeCode,
                                  const QString &autoTypeSequence)
{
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
        initialise(PasswordEntry::fromMap(value.toMap()), oneTimeCode, autoTypeSequence);
    } catch (const TypeError &error) {
        // The message names the key and the kinds, never the value.
        qWarning().noquote() << "EntryDialog: the entry cannot be read, adding a new one:"
                             << error.message();
        initialise(std::nullopt);
    }
}

void EntryDialogState::setSiteNameCtrl(const QString &text)
{
    assign(this, m_siteNameCtrl, text, &EntryDialogState::siteNameCtrlChanged);
}

void EntryDialogState::setSiteAddrCtrl(const QString &text)
{
    assign(this, m_siteAddrCtrl, text, &EntryDialogState::siteAddrCtrlChanged);
}

void EntryDialogState::setEmailCtrl(const QString &text)
{
    assign(this, m_emailCtrl, text, &EntryDialogState::emailCtrlChanged);
}

void EntryDialogState::setNumberCtrl(const QString &text)
{
    assign(this, m_numberCtrl, text, &EntryDialogState::numberCtrlChanged);
}

void EntryDialogState::setNickNameCtrl(const QString &text)
{
    assign(this, m_nickNameCtrl, text, &EntryDialogState::nickNameCtrlChanged);
}

void EntryDialogState::setPassCtrl(const QString &text)
{
    assign(this, m_passCtrl, text, &EntryDialogState::passCtrlChanged);
}

void EntryDialogState::setDetailsCtrl(const QString &text)
{
    assign(this, m_detailsCtrl, text, &EntryDialogState::detailsCtrlChanged);
}

void EntryDialogState::setOtpEnabled(bool enabled)
{
    if (enabled == m_isOtpEnabled)
        return;
    m_isOtpEnabled = enabled;
    emit isOtpEnabledChanged();
}

void EntryDialogState::setCodeCtrl(const QString &text)
{
    assign(this, m_codeCtrl, text, &EntryDialogState::codeCtrlChanged);
}

void EntryDialogState::setSequenceCtrl(const QString &text)
{
    assign(this, m_sequenceCtrl, text, &EntryDialogState::sequenceCtrlChanged);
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
    setPassCtrl(m_generator.generate(m_options));
}

int EntryDialogState::generatorBits() const
{
    return int(PasswordGenerator::entropyBits(m_options));
}

void EntryDialogState::setGeneratorOption(const QString &key, const QVariant &value)
{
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
    if (Text::trimmed(m_codeCtrl)
            .startsWith(QLatin1String("otpauth-migration:"), Qt::CaseInsensitive))
        codeError = QStringLiteral("An authenticator export holds several accounts: bring it in "
                                   "with Import");
    else if (!Text::trimmed(m_codeCtrl).isEmpty())
        OneTimeCode::fromText(m_codeCtrl, &codeError);
    QString sequenceError;
    if (const QString sequence = Text::trimmed(m_sequenceCtrl); !sequence.isEmpty())
        AutoTypeSequence::parse(sequence, &sequenceError);
    setErrors(required(m_siteNameCtrl, SiteNameLabel), required(m_emailCtrl, EmailLabel),
              required(m_passCtrl, PasswordLabel), codeError, sequenceError);
    return m_siteNameError.isEmpty() && m_emailError.isEmpty() && m_passError.isEmpty() &&
           m_codeError.isEmpty() && m_sequenceError.isEmpty();
}

void EntryDialogState::submit()
{
    if (!validate())
        return;
    const QString code = builtCode();
    emit submitted(buildEntry(code).toMap(), code, Text::trimmed(m_sequenceCtrl));
}

QString EntryDialogState::builtCode() const
{
    const std::optional<OneTimeCode> code =
        Text::trimmed(m_codeCtrl).isEmpty() ? std::nullopt : OneTimeCode::fromText(m_codeCtrl);
    // A bare key names nothing: the entry names it, so that an export reads well elsewhere.
    return code ? code->namedIfUnnamed(Text::trimmed(m_siteNameCtrl), Text::trimmed(m_emailCtrl))
                      .toUri()
                : QString();
}

PasswordEntry EntryDialogState::buildEntry(const QString &code) const
{
    QString id;
    if (m_entry) {
        id = m_entry->id();
    } else {
        using namespace std::chrono;
        // Whole milliseconds, rounded down also before the epoch.
        id = QString::number(floor<milliseconds>(microseconds(m_clock())).count());
    }
    // The prefix goes on whenever something was typed, blanks included.
    const QString number =
        m_numberCtrl.isEmpty() ? QString() : PhonePrefix + Text::trimmed(m_numberCtrl);
    return PasswordEntry(id, Text::trimmed(m_siteNameCtrl), Text::trimmed(m_siteAddrCtrl),
                         Text::trimmed(m_emailCtrl), number, Text::trimmed(m_nickNameCtrl),
                         m_passCtrl, m_isOtpEnabled || !code.isEmpty(),
                         Text::trimmed(m_detailsCtrl));
}

void EntryDialogState::setErrors(const QString &siteName, const QString &email, const QString &pass,
                                 const QString &code, const QString &sequence)
{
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

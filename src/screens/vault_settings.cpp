/*
 * Reads and writes the choices through QSettings at each call, so no copy of them is held here.
 * Number getters check what is stored against the list of choices; the setters of numbers and
 * flags hand the getter's result to a write helper and emit changed() only when something was
 * written. Starting with the session goes through the platform's Autostart object instead, and the
 * text of its last failure is kept beside it.
 */
#include "screens/vault_settings.h"

#include "platform/tray_icon.h"

#include <QKeySequence>
#include <QSettings>

namespace {

// Saved choices are found by these texts: under a renamed key an earlier choice would read as the
// default.
const QString AutoLockKey = QStringLiteral("lock/autoLockMinutes");
const QString SessionLockKey = QStringLiteral("lock/onSessionLock");
const QString ClipboardKey = QStringLiteral("clipboard/clearSeconds");
const QString BreachCheckKey = QStringLiteral("health/breachCheck");
const QString AutoTypeKeyDelayKey = QStringLiteral("autoType/keyDelayMs");
const QString KeepInTrayKey = QStringLiteral("desktop/keepInTray");

// A missing key or a text that is no number leaves `ok` false. A number outside the choices falls
// back too: a stored 7 for the auto-lock reads as 5.
int readChoice(const QString &key, const QVariantList &choices, int fallback)
{
    bool ok = false;
    const int value = QSettings().value(key).toInt(&ok);
    return ok && choices.contains(value) ? value : fallback;
}

// Returns whether the stored value changed.
bool writeChoice(const QString &key, const QVariantList &choices, int value, int current)
{
    // `current` is what the getter reports, its fallback included: choosing 5 minutes while
    // nothing is stored writes nothing.
    if (!choices.contains(value) || value == current)
        return false;
    QSettings().setValue(key, value);
    return true;
}

// Returns whether the stored value changed.
bool writeFlag(const QString &key, bool value, bool current)
{
    if (value == current)
        return false;
    QSettings().setValue(key, value);
    return true;
}

} // namespace

VaultSettings::VaultSettings(QObject *parent) : QObject(parent), m_autostart(newPlatformAutostart())
{
}

QVariantList VaultSettings::autoLockChoices()
{
    // The 0 must stay in the list: without it readChoice() would turn a stored "never" into the
    // default 5 minutes.
    return {1, 5, 15, 30, 60, 0};
}

QVariantList VaultSettings::clipboardChoices()
{
    return {10, 30, 60, 0};
}

QVariantList VaultSettings::autoTypeKeyDelayChoices()
{
    return {10, 25, 50, 100, 200};
}

int VaultSettings::autoTypeKeyDelay() const
{
    return readChoice(AutoTypeKeyDelayKey, autoTypeKeyDelayChoices(), DefaultAutoTypeKeyDelay);
}

void VaultSettings::setAutoTypeKeyDelay(int milliseconds)
{
    if (writeChoice(AutoTypeKeyDelayKey, autoTypeKeyDelayChoices(), milliseconds,
                    autoTypeKeyDelay()))
        emit changed();
}

int VaultSettings::autoLockMinutes() const
{
    return readChoice(AutoLockKey, autoLockChoices(), DefaultAutoLockMinutes);
}

void VaultSettings::setAutoLockMinutes(int minutes)
{
    if (writeChoice(AutoLockKey, autoLockChoices(), minutes, autoLockMinutes()))
        emit changed();
}

bool VaultSettings::lockOnSessionLock() const
{
    return QSettings().value(SessionLockKey, true).toBool();
}

void VaultSettings::setLockOnSessionLock(bool lock)
{
    if (writeFlag(SessionLockKey, lock, lockOnSessionLock()))
        emit changed();
}

int VaultSettings::clipboardClearSeconds() const
{
    return readChoice(ClipboardKey, clipboardChoices(), DefaultClipboardClearSeconds);
}

void VaultSettings::setClipboardClearSeconds(int seconds)
{
    if (writeChoice(ClipboardKey, clipboardChoices(), seconds, clipboardClearSeconds()))
        emit changed();
}

bool VaultSettings::breachCheck() const
{
    return QSettings().value(BreachCheckKey, false).toBool();
}

void VaultSettings::setBreachCheck(bool on)
{
    if (writeFlag(BreachCheckKey, on, breachCheck()))
        emit changed();
}

QString VaultSettings::keyText(int key, int modifiers)
{
    // Portable text is the same in every language and on every platform, unlike the native form.
    return QKeySequence(QKeyCombination(Qt::KeyboardModifiers(modifiers), Qt::Key(key)))
        .toString(QKeySequence::PortableText);
}

bool VaultSettings::keepInTray() const
{
    return QSettings().value(KeepInTrayKey, false).toBool();
}

void VaultSettings::setKeepInTray(bool keep)
{
    if (writeFlag(KeepInTrayKey, keep, keepInTray()))
        emit changed();
}

bool VaultSettings::trayAvailable()
{
    return platformTrayAvailable();
}

bool VaultSettings::startWithSession() const
{
    return m_autostart->isEnabled();
}

bool VaultSettings::startWithSessionAvailable() const
{
    return m_autostart->isAvailable();
}

void VaultSettings::setStartWithSession(bool start)
{
    QString error;
    // Asking for the state already in place skips the platform call and only clears an earlier
    // error.
    if (start != startWithSession() && !m_autostart->setEnabled(start, &error))
        m_startWithSessionError = error;
    else
        m_startWithSessionError.clear();
    // Also after a failure: the switch goes back to what the platform has.
    emit changed();
}

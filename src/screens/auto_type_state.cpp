/*
 * Connects the global shortcut and the vault to the platform's auto-type: it finds the window to
 * type into, picks the entry and hands the resolved key sequence over. A press of the shortcut
 * types at once when exactly one entry fits the window's title; otherwise it asks for a pick, and
 * typeChosen() finishes the job. Typing an entry from within the program goes to the last window
 * of another program instead. Several states can be alive together on one shared platform object,
 * and g_owner decides which of them answers its signals.
 */
#include "screens/auto_type_state.h"

#include "core/clock.h"
#include "core/one_time_code.h"
#include "screens/vault_settings.h"
#include "session/vault_session.h"

#include <QGuiApplication>
#include <QSettings>
#include <QWindow>

namespace {

const QString ShortcutKey = QStringLiteral("autoType/shortcut");

// The state that grabbed the shortcut last: only it lets it go again, so that a home screen
// going after its successor came does not take the successor's grab away.
AutoTypeState *g_owner = nullptr;

// The nickname stands in under the "email" key when the entry has no email, so a pick list has
// something to tell two entries of one site apart.
QVariantMap candidateOf(const PasswordEntry &entry)
{
    return {{QStringLiteral("id"), entry.id()},
            {QStringLiteral("siteName"), entry.siteName()},
            {QStringLiteral("email"), entry.email().isEmpty() ? entry.nickName() : entry.email()}};
}

} // namespace

std::shared_ptr<AutoTypePlatform> AutoTypeState::platform()
{
    // Held weakly, so the platform lives just as long as some state holds it: a successor created
    // before its predecessor goes shares the same object and connection, and once the last state
    // is gone the next call creates a new one.
    static std::weak_ptr<AutoTypePlatform> shared;
    std::shared_ptr<AutoTypePlatform> platform = shared.lock();
    if (!platform) {
        platform = newPlatformAutoType();
        shared = platform;
    }
    return platform;
}

AutoTypeState::AutoTypeState(QObject *parent) : QObject(parent), m_platform(platform())
{
    connect(m_platform.get(), &AutoTypePlatform::shortcutPressed, this,
            &AutoTypeState::shortcutPressed);
    connect(m_platform.get(), &AutoTypePlatform::typingFinished, this,
            [this](bool typed, const QString &error) {
                // Each live state receives this signal; without the owner check one stop would be
                // told several times.
                if (!typed && g_owner == this)
                    emit message(QStringLiteral("Auto-type stopped: %1").arg(error));
            });
    m_shortcut = QSettings().value(ShortcutKey, DefaultShortcut).toString();
    if (!available()) {
        m_shortcutError = unavailableReason();
        return;
    }
    QString error;
    // Ownership is taken before the grab is tried, so it passes to this state even when the
    // shortcut is refused, and an older state stops answering presses.
    g_owner = this;
    if (!m_platform->registerShortcut(QKeySequence(m_shortcut, QKeySequence::PortableText), &error))
        m_shortcutError = error;
}

AutoTypeState::~AutoTypeState()
{
    if (g_owner != this)
        return;
    // Reached by the owner alone: a run still going is stopped and the grab released, while a
    // state that was succeeded leaves both to its successor.
    g_owner = nullptr;
    m_platform->cancelTyping();
    m_platform->unregisterShortcut();
}

void AutoTypeState::setSession(VaultSession *session)
{
    if (session == m_session)
        return;
    m_session = session;
    emit sessionChanged();
}

bool AutoTypeState::available() const
{
    return m_platform->isAvailable();
}

QString AutoTypeState::unavailableReason() const
{
    return available() ? QString() : m_platform->unavailableReason();
}

bool AutoTypeState::setShortcut(const QString &text)
{
    // The portable form is tried first, as that is how the shortcut is stored; the native one,
    // with the platform's own key names, is the fallback.
    QKeySequence sequence(text, QKeySequence::PortableText);
    if (sequence.isEmpty())
        sequence = QKeySequence(text, QKeySequence::NativeText);
    QString error;
    if (sequence.isEmpty()) {
        error = QStringLiteral("\"%1\" is not a shortcut").arg(text);
    } else if (!available()) {
        // Neither this case nor an unreadable text touches the existing grab, the saved setting or
        // m_shortcut.
        error = unavailableReason();
    } else if (m_platform->registerShortcut(sequence, &error)) {
        g_owner = this;
        m_shortcut = sequence.toString(QKeySequence::PortableText);
        m_shortcutError.clear();
        QSettings().setValue(ShortcutKey, m_shortcut);
        emit shortcutChanged();
        return true;
    } else {
        // The one before is grabbed again, so that a refused choice leaves things as they were.
        m_platform->registerShortcut(QKeySequence(m_shortcut, QKeySequence::PortableText));
    }
    // Told on failure too: the shortcut is the same, but its error text is new. The regrab above
    // passes no error pointer, so the text still explains the refused choice.
    m_shortcutError = error;
    emit shortcutChanged();
    return false;
}

std::optional<PasswordEntry> AutoTypeState::entryOf(const QString &id) const
{
    // No session and an unknown id both give nullopt, so callers need a single check.
    return m_session ? m_session->vault().find(id) : std::nullopt;
}

bool AutoTypeState::isOurs(AutoTypePlatform::WindowId window) const
{
    const QWindowList windows = QGuiApplication::allWindows();
    return std::any_of(windows.cbegin(), windows.cend(),
                       [&](const QWindow *w) { return w->winId() == window; });
}

void AutoTypeState::shortcutPressed()
{
    // A press during a run is dropped, so two runs never mix their keys.
    if (g_owner != this || !m_session || m_platform->isTyping())
        return;
    const AutoTypePlatform::WindowId window = m_platform->activeWindow();
    if (window == 0 || isOurs(window)) {
        emit message(QStringLiteral("Auto-type types into another program's window: switch to "
                                    "it, then press %1")
                         .arg(QKeySequence(m_shortcut, QKeySequence::PortableText)
                                  .toString(QKeySequence::NativeText)));
        return;
    }
    const QString title = m_platform->windowTitle(window);
    QList<PasswordEntry> matches;
    for (const PasswordEntry &entry : m_session->vault().entries()) {
        if (matchesWindowTitle(title, entry.siteName(), entry.siteAddress()))
            matches.append(entry);
    }
    // With five entries in the vault, one match is typed directly, two matches offer those two,
    // and no match offers all five.
    if (matches.size() == 1) {
        typeInto(window, matches.first());
        return;
    }
    // Several, or none: the person says which, from those that fit or else from them all.
    m_pickWindow = window;
    // Window and title are remembered now, since choosing may bring our own window to the front. A
    // later press that needs a pick replaces both.
    m_pickTitle = title;
    QVariantList candidates;
    for (const PasswordEntry &entry : matches.isEmpty() ? m_session->vault().entries() : matches)
        candidates.append(candidateOf(entry));
    emit pickRequested(title, candidates);
}

void AutoTypeState::typeChosen(const QString &id)
{
    // Taking the window out makes a pick good for one use: a second call finds 0 and types
    // nothing, as does a call after an unknown id or a changed title.
    const AutoTypePlatform::WindowId window = std::exchange(m_pickWindow, 0);
    const std::optional<PasswordEntry> entry = entryOf(id);
    if (window == 0 || !entry)
        return;
    // The window may have moved on to another page while the person chose.
    if (m_platform->windowTitle(window) != m_pickTitle) {
        emit message(QStringLiteral("The window changed while you chose; nothing was typed"));
        return;
    }
    typeInto(window, *entry);
}

void AutoTypeState::typeEntry(const QString &id)
{
    const std::optional<PasswordEntry> entry = entryOf(id);
    if (!entry)
        return;
    // Our own window is normally the active one here, so the target is the window noted before it.
    // The person named the entry, so no title is compared.
    typeInto(m_platform->previousWindow(), *entry);
}

void AutoTypeState::typeInto(AutoTypePlatform::WindowId window, const PasswordEntry &entry)
{
    // An entry without a sequence of its own gets the default. Parsing and the one-time code come
    // before type(), so a problem with either leaves the target window untouched.
    const QString own = m_session ? m_session->vault().autoTypeSequence(entry.id()) : QString();
    QString problem;
    const std::optional<AutoTypeSequence> sequence =
        AutoTypeSequence::parse(own.isEmpty() ? AutoTypeSequence::Default : own, &problem);
    if (!sequence) {
        emit message(QStringLiteral("The auto-type sequence of \"%1\" cannot be read: %2")
                         .arg(entry.siteName(), problem));
        return;
    }
    QString code;
    // The code is worked out only for a sequence that uses it, so an entry without a secret can
    // still type the others. A missing or unreadable secret leaves it empty, which ends the run
    // here.
    if (sequence->uses(AutoTypeField::Totp) && m_session) {
        if (const auto secret = OneTimeCode::fromText(m_session->vault().oneTimeCode(entry.id()))) {
            code = secret->codeAt(
                std::chrono::duration_cast<std::chrono::seconds>(Clock::instance().wallTime()));
        }
        if (code.isEmpty()) {
            emit message(
                QStringLiteral("\"%1\" has no one-time code to type").arg(entry.siteName()));
            return;
        }
    }
    QString error;
    const std::chrono::milliseconds keyDelay(VaultSettings().autoTypeKeyDelay());
    // A false return is told here; a run that ends early is told through typingFinished, connected
    // in the constructor.
    if (!m_platform->type(window, sequence->resolve(AutoTypeValues::of(entry, code)), keyDelay,
                          &error))
        emit message(QStringLiteral("Could not type \"%1\": %2").arg(entry.siteName(), error));
}

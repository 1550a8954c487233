#pragma once

#include "core/auto_type_sequence.h"

#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>

// Typing into another program's window as if at its keyboard, and the global shortcut that
// asks for it. The platform's own parts are the virtual functions; the pacing of the steps,
// the waits and the checks between keys are the same everywhere and live here. Made, used and
// destroyed on the GUI thread, which must run its event loop while typing.
class AutoTypePlatform : public QObject
{
    Q_OBJECT

public:
    // A top-level window of any program; 0 is none.
    using WindowId = quint64;

    static constexpr std::chrono::milliseconds DefaultKeyDelay{25};
    // How long typing waits for the target window to come to the front, and for the person to
    // let go of modifier keys (and of the shortcut's key) before it gives up.
    static constexpr std::chrono::milliseconds ActivationWait{2'000};
    static constexpr std::chrono::milliseconds KeyReleaseWait{10'000};

    explicit AutoTypePlatform(QObject *parent = nullptr);
    ~AutoTypePlatform() override;

    // False where auto-type cannot work (Wayland, no X display, a build without a platform
    // part); unavailableReason() then says why, for the person.
    virtual bool isAvailable() const = 0;
    virtual QString unavailableReason() const = 0;

    virtual WindowId activeWindow() const = 0;
    // The last window of another program that was active: where "Type" on a card goes, since by
    // then our own window is the active one. 0 when the platform cannot tell.
    virtual WindowId previousWindow() const = 0;
    virtual QString windowTitle(WindowId window) const = 0;
    // Asks for the window to come to the front; it may take a moment to be the active one.
    virtual bool activateWindow(WindowId window) = 0;

    // Grabs `shortcut` (one key with Ctrl, Alt or Meta) for the whole desktop in place of the
    // one grabbed before; shortcutPressed() then tells each press. False, with `error` for the
    // person, when it cannot be grabbed (taken by another program, no such key) or
    // auto-type is not available: no shortcut is grabbed then.
    virtual bool registerShortcut(const QKeySequence &shortcut, QString *error = nullptr) = 0;
    virtual void unregisterShortcut() = 0;

    // Starts typing `steps` into `window`, which is brought to the front first if it is not
    // there. Before every key it waits until no modifier key is held (the person may still be
    // holding the shortcut) and checks that `window` is still the active one, stopping if not.
    // False, with `error`, when it cannot start (not available, no window, already typing);
    // otherwise typingFinished() follows, after the event loop has run. Its copy of the steps
    // is wiped when done; texts still shared with the caller are the caller's to wipe.
    bool type(WindowId window, QList<AutoTypeStep> steps,
              std::chrono::milliseconds keyDelay = DefaultKeyDelay, QString *error = nullptr);
    bool isTyping() const { return m_job != nullptr; }
    // Stops typing between two keys; typingFinished(false, …) follows at once.
    void cancelTyping();

signals:
    void shortcutPressed();
    // `error` says, for the person, why not all was typed; it never holds what was typed.
    void typingFinished(bool typed, const QString &error);

protected:
    // The one key and its modifiers of a global shortcut; nullopt, with `error`, where
    // auto-type is not available, or for a sequence of several keys or one without Ctrl, Alt
    // or Meta (it would take a key away from every program).
    std::optional<QKeyCombination> shortcutKey(const QKeySequence &shortcut, QString *error) const;

    // A modifier key, or the shortcut's key, is held down now.
    virtual bool keysHeld() const = 0;
    // Before the first key of a run, once nothing is held; endTyping() follows it whatever
    // happens, and must leave the keyboard as it was.
    virtual bool beginTyping(QString *error) = 0;
    // A printable character: line breaks and tabs come as keys, other control characters not
    // at all.
    virtual bool typeCharacter(char32_t character, QString *error) = 0;
    virtual bool typeKey(AutoTypeKey key, QString *error) = 0;
    virtual void endTyping() = 0;

    // The Qt key of a sequence's key: the implementations map Qt keys to their own, for the
    // shortcut and for typing alike.
    static Qt::Key qtKey(AutoTypeKey key);

    // For the destructors of implementations: ends a run still going (endTyping() included)
    // without a signal, while their virtual functions can still be called.
    void abandonTyping();

private:
    struct Job;

    void step();
    void finish(bool typed, const QString &error, bool notify = true);

    std::unique_ptr<Job> m_job;
    QTimer m_timer;
};

// A new auto-type of this build's platform (chosen in CMake): X11, Windows, or one that is
// never available.
std::unique_ptr<AutoTypePlatform> newPlatformAutoType(QObject *parent = nullptr);

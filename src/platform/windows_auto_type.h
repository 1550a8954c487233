#pragma once

#include "platform/auto_type.h"

// Auto-type on Windows: the shortcut is a hot key of a message-only window of its own, keys go
// out with SendInput (characters as Unicode input, so the keyboard layout plays no part), and an
// event hook remembers the last foreground window of another program. Windows keeps a program
// from typing into one that runs elevated when it does not.
class WindowsAutoType final : public AutoTypePlatform
{
    Q_OBJECT

public:
    explicit WindowsAutoType(QObject *parent = nullptr);
    ~WindowsAutoType() override;

    bool isAvailable() const override;
    QString unavailableReason() const override;
    WindowId activeWindow() const override;
    WindowId previousWindow() const override { return m_previous; }
    QString windowTitle(WindowId window) const override;
    bool activateWindow(WindowId window) override;
    bool registerShortcut(const QKeySequence &shortcut, QString *error = nullptr) override;
    void unregisterShortcut() override;

    // From the window procedure and the event hook.
    void hotKeyPressed();
    void foregroundChanged(WindowId window) { m_previous = window; }

protected:
    bool keysHeld() const override;
    bool beginTyping(QString *) override { return true; }
    bool typeCharacter(char32_t character, QString *error) override;
    bool typeKey(AutoTypeKey key, QString *error) override;
    void endTyping() override {}

private:
    void *m_window = nullptr; // HWND: receives WM_HOTKEY
    void *m_hook = nullptr;   // HWINEVENTHOOK
    QString m_unavailable;
    unsigned m_key = 0; // the shortcut's virtual key; 0 when none is registered
    WindowId m_previous = 0;
};

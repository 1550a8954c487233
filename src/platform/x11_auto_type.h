#pragma once

#include "platform/auto_type.h"

#include <memory>

// Auto-type on an X11 desktop, over a display connection of its own (independent of Qt's): the
// shortcut is a passive grab on the root window, keys are sent with XTEST. A character is typed
// with the key and Shift or AltGr that give it in the current layout; one the layout lacks goes
// through a key without symbols, mapped to it for the run and given back its empty mapping at
// the end, so the keymap is as before. Not available in a Wayland session, where neither grabs
// nor XTEST reach other programs.
class X11AutoType final : public AutoTypePlatform
{
    Q_OBJECT

public:
    explicit X11AutoType(QObject *parent = nullptr);
    ~X11AutoType() override;

    bool isAvailable() const override;
    QString unavailableReason() const override;
    WindowId activeWindow() const override;
    WindowId previousWindow() const override;
    QString windowTitle(WindowId window) const override;
    bool activateWindow(WindowId window) override;
    bool registerShortcut(const QKeySequence &shortcut, QString *error = nullptr) override;
    void unregisterShortcut() override;

protected:
    bool keysHeld() const override;
    bool beginTyping(QString *error) override;
    bool typeCharacter(char32_t character, QString *error) override;
    bool typeKey(AutoTypeKey key, QString *error) override;
    void endTyping() override;

private:
    struct State;

    void readEvents();

    std::unique_ptr<State> d;
};

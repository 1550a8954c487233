/*
 * Fills in the auto-type interface with fixed answers: queries return false, 0 or an empty title,
 * and the release calls do nothing. A caller can ask unavailableReason() for a text to show, or
 * get the same text through the error argument of registerShortcut() and beginTyping().
 */
#pragma once

#include "platform/auto_type.h"

// Auto-type of a build without a platform part: never available, never types.
class NullAutoType final : public AutoTypePlatform
{
    Q_OBJECT

public:
    using AutoTypePlatform::AutoTypePlatform;

    bool isAvailable() const override { return false; }
    QString unavailableReason() const override;
    WindowId activeWindow() const override { return 0; }
    WindowId previousWindow() const override { return 0; }
    QString windowTitle(WindowId) const override { return {}; }
    bool activateWindow(WindowId) override { return false; }
    bool registerShortcut(const QKeySequence &shortcut, QString *error = nullptr) override;
    void unregisterShortcut() override {}

protected:
    bool keysHeld() const override { return false; }
    bool beginTyping(QString *error) override;
    // The error argument stays untouched here, unlike in beginTyping().
    bool typeCharacter(char32_t, QString *) override { return false; }
    bool typeKey(AutoTypeKey, QString *) override { return false; }
    void endTyping() override {}
};

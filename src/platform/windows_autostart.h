#pragma once

#include "platform/autostart.h"

// A value named after the program under HKCU\Software\Microsoft\Windows\CurrentVersion\Run:
// Windows starts what it holds at the user's sign-in, and lists it under the apps that start
// (Task Manager, Settings), where the person may turn it off.
class WindowsAutostart final : public Autostart
{
public:
    WindowsAutostart(QString appName, QString program);

    bool isAvailable() const override { return true; }
    bool isEnabled() const override;
    bool setEnabled(bool enabled, QString *error = nullptr) override;

private:
    QString m_appName;
    QString m_program;
};

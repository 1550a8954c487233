#pragma once

#include <QString>
#include <memory>

// Starting the program with the person's desktop session: an XDG autostart entry on Linux, a
// value under HKCU\Software\Microsoft\Windows\CurrentVersion\Run on Windows. A build without
// either cannot (isAvailable() is false).
class Autostart
{
public:
    virtual ~Autostart() = default;

    virtual bool isAvailable() const = 0;
    // Whether the next session starts the program, as the platform has it now (the person may
    // have changed it in the desktop's own settings).
    virtual bool isEnabled() const = 0;
    // Starts the program with the sessions from now on, or no longer. False, with `error` for
    // the person, when the platform refused; nothing changed then.
    virtual bool setEnabled(bool enabled, QString *error = nullptr) = 0;
};

// This build's platform (chosen in CMake), for this program: its app id, its name and the
// executable that runs now.
std::unique_ptr<Autostart> newPlatformAutostart();

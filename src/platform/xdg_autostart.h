#pragma once

#include "platform/autostart.h"

// The freedesktop.org autostart entry: $XDG_CONFIG_HOME/autostart/<app id>.desktop, a desktop
// entry whose Exec runs `program`. Desktops that follow freedesktop.org's autostart convention
// (GNOME, KDE, Xfce, LXQt, systemd's xdg-autostart-generator) start it at login.
class XdgAutostart final : public Autostart
{
public:
    XdgAutostart(QString appId, QString appName, QString program);

    bool isAvailable() const override { return true; }
    bool isEnabled() const override;
    bool setEnabled(bool enabled, QString *error = nullptr) override;

    // Where the entry is, read from the environment at each call.
    QString entryPath() const;
    // The entry's text.
    QString entry() const;
    // `program` as one argument of a desktop entry's Exec key: quoted, with the characters the
    // quoting and the string value reserve escaped, and % doubled.
    static QString execArgument(const QString &program);

private:
    QString m_appId;
    QString m_appName;
    QString m_program;
};

#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <memory>

// The program's icon in the desktop's tray (its notification area) with a menu: Show, Lock,
// Quit. Many desktops have none (GNOME without an extension, most Wayland sessions): the icon
// is then not available and the window stays the only way in. The menu and what its entries
// do are the same everywhere and live here; the platform's part only draws them.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    enum class Action
    {
        Show,
        Lock,
        Quit,
    };
    Q_ENUM(Action)

    struct Entry
    {
        Action action;
        QString text;
    };
    // The menu's entries, in order.
    static const QList<Entry> &entries();

    explicit TrayIcon(QObject *parent = nullptr) : QObject(parent) {}

    // Whether the desktop has a tray to show the icon in, now.
    virtual bool isAvailable() const = 0;
    // The icon is in the tray while shown and available.
    virtual void setShown(bool shown) = 0;
    virtual bool isShown() const = 0;

    // Lock can be chosen only while the vault is open.
    void setLockEnabled(bool enabled);
    bool isEnabled(Action action) const;
    // Chooses an entry as the menu does: triggered() follows, unless the entry is disabled.
    void trigger(Action action);

signals:
    void triggered(TrayIcon::Action action);
    void enabledChanged();

private:
    bool m_lockEnabled = false;
};

// Whether this build's platform (chosen in CMake) finds a tray on the desktop now.
bool platformTrayAvailable();
// A new icon of this build's platform, not shown yet. Needs a QApplication where the platform
// draws the icon with Qt Widgets.
std::unique_ptr<TrayIcon> newPlatformTrayIcon(const QIcon &icon, const QString &toolTip);

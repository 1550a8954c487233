/*
 * Links the tray icon with the program's window. Actions come in through one connection: Show is
 * carried out here, Lock and Quit go out as signals. The vault's state travels the other way, to
 * the icon's Lock entry.
 */
#include "app/system_tray.h"

#include "app/app_icon.h"
#include "app/app_identity.h"
#include "app/window_activation.h"

SystemTray::SystemTray(QObject *parent)
    : QObject(parent), m_icon(newPlatformTrayIcon(appIcon(), QString::fromUtf8(AppIdentity::name)))
{
    connect(m_icon.get(), &TrayIcon::triggered, this, [this](TrayIcon::Action action) {
        switch (action) {
        case TrayIcon::Action::Show:
            showWindow();
            break;
        case TrayIcon::Action::Lock:
            emit lockRequested();
            break;
        case TrayIcon::Action::Quit:
            emit quitRequested();
            break;
        }
    });
    // Shown for as long as the program runs; a tray that appears later (a panel started after
    // the program) takes the icon then.
    m_icon->setShown(true);
}

SystemTray::~SystemTray() = default;

void SystemTray::setWindow(QWindow *window)
{
    if (m_window == window)
        return;
    m_window = window;
    emit windowChanged();
}

void SystemTray::setVaultOpen(bool open)
{
    if (m_vaultOpen == open)
        return;
    m_vaultOpen = open;
    // The icon is updated before the signal, so whoever reacts to it finds both in step.
    m_icon->setLockEnabled(open);
    emit vaultOpenChanged();
}

bool SystemTray::isAvailable() const
{
    return m_icon->isAvailable();
}

void SystemTray::showWindow()
{
    // The QPointer turns null when the window is destroyed; Show then does nothing.
    if (m_window)
        bringToFront(m_window);
}

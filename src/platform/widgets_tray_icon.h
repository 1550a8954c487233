#pragma once

#include "platform/tray_icon.h"

#include <QList>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

// The tray icon of Qt Widgets (QSystemTrayIcon): the XEmbed tray on X11, a StatusNotifierItem
// where a host is registered on the session bus, the notification area on Windows. Its menu is
// a QMenu of the entries.
class WidgetsTrayIcon final : public TrayIcon
{
    Q_OBJECT

public:
    WidgetsTrayIcon(const QIcon &icon, const QString &toolTip);
    ~WidgetsTrayIcon() override;

    // Qt Widgets draws only in a QApplication.
    static bool canDraw();
    static bool systemTrayAvailable();

    bool isAvailable() const override;
    void setShown(bool shown) override;
    bool isShown() const override;

    // The drawn menu and the icon's place on the screen (tests).
    QMenu *menu() const { return m_menu.get(); }
    QRect geometry() const;

private:
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_icon;
    QList<QAction *> m_actions; // in the order of entries()
};

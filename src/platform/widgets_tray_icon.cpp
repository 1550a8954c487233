#include "platform/widgets_tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QSystemTrayIcon>

WidgetsTrayIcon::WidgetsTrayIcon(const QIcon &icon, const QString &toolTip)
    : m_menu(std::make_unique<QMenu>()), m_icon(std::make_unique<QSystemTrayIcon>(icon))
{
    m_menu->setAccessibleName(toolTip);
    for (const Entry &entry : entries()) {
        QAction *action = m_menu->addAction(entry.text);
        m_actions << action;
        // Through trigger(), which the menu's own enabled state cannot bypass.
        connect(action, &QAction::triggered, this,
                [this, which = entry.action] { trigger(which); });
    }
    const auto updateEnabled = [this] {
        for (qsizetype i = 0; i < m_actions.size(); ++i)
            m_actions[i]->setEnabled(isEnabled(entries()[i].action));
    };
    updateEnabled();
    connect(this, &TrayIcon::enabledChanged, this, updateEnabled);

    m_icon->setToolTip(toolTip);
    m_icon->setContextMenu(m_menu.get());
    // A click on the icon itself brings the window, as Show does; the menu is on the other
    // button (or the platform's menu gesture).
    connect(m_icon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
                    trigger(Action::Show);
            });
}

// The icon goes before the menu it shows.
WidgetsTrayIcon::~WidgetsTrayIcon()
{
    m_icon.reset();
}

bool WidgetsTrayIcon::canDraw()
{
    return qobject_cast<QApplication *>(QCoreApplication::instance()) != nullptr;
}

bool WidgetsTrayIcon::systemTrayAvailable()
{
    return canDraw() && QSystemTrayIcon::isSystemTrayAvailable();
}

bool WidgetsTrayIcon::isAvailable() const
{
    return systemTrayAvailable();
}

void WidgetsTrayIcon::setShown(bool shown)
{
    m_icon->setVisible(shown);
}

bool WidgetsTrayIcon::isShown() const
{
    return m_icon->isVisible();
}

QRect WidgetsTrayIcon::geometry() const
{
    return m_icon->geometry();
}

/*
 * Holds the tray menu's shared rules and chooses the implementation at build time and again at run
 * time, falling back to an icon that does nothing.
 */
#include "platform/tray_icon.h"

#if defined(OSTREL_TRAY_WIDGETS)
#include "platform/widgets_tray_icon.h"
#endif

namespace {

// A build without a tray: never available, never shown.
class NullTrayIcon final : public TrayIcon
{
public:
    bool isAvailable() const override { return false; }
    void setShown(bool) override {}
    bool isShown() const override { return false; }
};

} // namespace

const QList<TrayIcon::Entry> &TrayIcon::entries()
{
    static const QList<Entry> menu = {
        {Action::Show, QStringLiteral("Show")},
        {Action::Lock, QStringLiteral("Lock")},
        {Action::Quit, QStringLiteral("Quit")},
    };
    return menu;
}

void TrayIcon::setLockEnabled(bool enabled)
{
    // Returning early keeps enabledChanged to real changes, so setting the same value twice
    // signals once at most.
    if (m_lockEnabled == enabled)
        return;
    m_lockEnabled = enabled;
    emit enabledChanged();
}

bool TrayIcon::isEnabled(Action action) const
{
    // Only Lock can be disabled: with m_lockEnabled false, Show and Quit still give true.
    return action != Action::Lock || m_lockEnabled;
}

void TrayIcon::trigger(Action action)
{
    if (isEnabled(action))
        emit triggered(action);
}

bool platformTrayAvailable()
{
#if defined(OSTREL_TRAY_WIDGETS)
    return WidgetsTrayIcon::systemTrayAvailable();
#else
    return false;
#endif
}

std::unique_ptr<TrayIcon> newPlatformTrayIcon(const QIcon &icon, const QString &toolTip)
{
#if defined(OSTREL_TRAY_WIDGETS)
    // If the widgets icon cannot draw, control falls through to the null icon, so callers get an
    // object either way.
    if (WidgetsTrayIcon::canDraw())
        return std::make_unique<WidgetsTrayIcon>(icon, toolTip);
#else
    Q_UNUSED(icon);
    Q_UNUSED(toolTip);
#endif
    return std::make_unique<NullTrayIcon>();
}

#include "app/window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWindow>

namespace {

const QString GeometryKey = QStringLiteral("window/geometry");
const QString MaximizedKey = QStringLiteral("window/maximized");
// How much of the top edge must be visible for the person to take hold of the window.
constexpr int GripHeight = 32;
constexpr int GripWidth = 96;

} // namespace

std::optional<QRect> WindowPlacement::onScreens(const QRect &saved, const QList<QRect> &screens)
{
    if (!saved.isValid())
        return std::nullopt;
    const QRect grip(saved.topLeft(), QSize(saved.width(), GripHeight));
    for (const QRect &screen : screens) {
        const QRect shown = grip.intersected(screen);
        if (shown.width() >= std::min(GripWidth, saved.width()) && shown.height() >= GripHeight / 2)
            return saved;
    }
    return std::nullopt;
}

void WindowPlacement::restore(QWindow *window) const
{
    if (!window)
        return;
    const QSettings settings;
    QList<QRect> screens;
    for (const QScreen *screen : QGuiApplication::screens())
        screens.append(screen->availableGeometry());
    const auto place = onScreens(settings.value(GeometryKey).toRect(), screens);
    if (!place)
        return;
    // Never below the window's own minimum, whatever the settings say.
    window->setGeometry(QRect(place->topLeft(), place->size().expandedTo(window->minimumSize())));
    if (settings.value(MaximizedKey).toBool())
        window->setWindowStates(Qt::WindowMaximized);
}

void WindowPlacement::save(QWindow *window) const
{
    if (!window)
        return;
    QSettings settings;
    const bool maximized = window->windowStates() & Qt::WindowMaximized;
    settings.setValue(MaximizedKey, maximized);
    // A maximized window keeps the place it had before, for when it is restored.
    if (!maximized)
        settings.setValue(GeometryKey, window->geometry());
}

#include "app/window_activation.h"

#include <QTimer>
#include <QWindow>

namespace {

// On X11 the focus is asked for at the time of the last event this process saw, and the server
// refuses it when someone took the focus since. Asking also sets the window's _NET_WM_USER_TIME,
// whose notice brings a newer time: ask again while the window is not active, a few times.
void activate(QWindow *window, int triesLeft)
{
    window->requestActivate();
    if (triesLeft > 0) {
        QTimer::singleShot(50, window, [window, triesLeft] {
            if (!window->isActive())
                activate(window, triesLeft - 1);
        });
    }
}

} // namespace

void bringToFront(QWindow *window)
{
    window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    activate(window, 10);
}

#pragma once

#include <QList>
#include <QObject>
#include <QRect>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <optional>

// Where the program's window was when it was last closed, kept in the settings, so that it
// opens there again. A place that no screen shows any more (a monitor unplugged) is not used.
class WindowPlacement : public QObject
{
    Q_OBJECT
    QML_ELEMENT

public:
    using QObject::QObject;

    // Moves and sizes `window` as it was last saved, when that place is still on a screen.
    Q_INVOKABLE void restore(QWindow *window) const;
    Q_INVOKABLE void save(QWindow *window) const;

    // `saved`, if enough of its top edge (where the window is taken hold of) lies on one of
    // `screens`; none otherwise.
    static std::optional<QRect> onScreens(const QRect &saved, const QList<QRect> &screens);
};

#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>

// QML of a window as the application root draws its screens: the dark Material theme over the
// surface colour. `imports` are the modules the content needs besides Qt Quick, its controls
// and Ostrel.Theme; `content` is the window's own properties and children (the window's id is
// `window`).
inline QByteArray materialWindow(const QString &imports, const QString &content,
                                 QSize size = QSize(460, 820))
{
    static const QString frame = QStringLiteral(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Theme
%1

ApplicationWindow {
    id: window
    width: %2
    height: %3
    visible: true
    color: Theme.surface
    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface
%4
}
)");
    return frame
        .arg(imports, QString::number(size.width()), QString::number(size.height()), content)
        .toUtf8();
}

// The imports and a component of the home screen over an open vault made as the program's root
// makes it (`homeComponent`), for window contents that show it.
inline const QString HomeScreenImports =
    QStringLiteral("import Ostrel.Screens\nimport Ostrel.Session");
inline const QString HomeScreenComponent = QStringLiteral(R"(
    Component {
        id: homeComponent
        HomeScreen {
            session: VaultSession { breachCheck: VaultSettings.breachCheck }
        }
    })");

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.App

// The program's one window; its content is the application root.
ApplicationWindow {
    id: window
    width: 460
    height: 820
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: root.title
    color: root.Material.background

    MyApp {
        id: root
        anchors.fill: parent
    }
}

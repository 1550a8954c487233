import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Theme
import Ostrel.Widgets

// The application root: title, theme and a screen stack of its own whose first screen is a new
// gate. Logging out puts a new one in the place of the home screen, so the gate starts over.
Item {
    id: root

    readonly property string title: "Ostrel Password Manager Cloud"
    readonly property alias stack: stack

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    StackView {
        id: stack
        anchors.fill: parent
        // Made by the stack from a component, so the stack owns it: when the home screen
        // replaces it, the gate and its lock screen go, with anything they still show.
        initialItem: gateComponent
    }

    Component {
        id: gateComponent
        AuthWrapper {}
    }

    // Shows a message that outlives the screen that asked for it.
    function showSnackbar(message, duration) {
        snackbar.duration = duration
        snackbar.show(message)
    }

    Snackbar {
        id: snackbar
        objectName: "appSnackbar"
    }
}

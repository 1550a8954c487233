import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Ostrel.Theme

// A message bar at the bottom of the window, over everything else, that goes away by itself.
// A new message replaces the one shown. A message may offer one action ("Undo"), a button at
// its end; pressing it closes the bar. Floating bars keep a margin and round their corners;
// the others span the window's width.
Popup {
    id: bar

    property string text
    // The action's button text; none when empty.
    property string actionText
    property color backgroundColor: Theme.inverseSurface
    property color textColor: Qt.colorEqual(backgroundColor, Theme.inverseSurface) ? Theme.inverseOnSurface : "white"
    // The toolkit's standard time: four seconds.
    property int duration: 4000
    property bool floating: false
    property real radius: floating ? 4 : 0

    readonly property int margin: floating ? 16 : 0

    signal actionTriggered()

    function show(message) {
        showWithAction(message, "")
    }
    function showWithAction(message, action) {
        text = message
        actionText = action
        timer.restart()
        open()
    }
    // What the action's button does, also from a shortcut while the bar offers it.
    function triggerAction() {
        if (!opened || actionText === "")
            return
        close()
        actionTriggered()
    }

    parent: Overlay.overlay
    x: floating && parent ? Math.max(margin, (parent.width - width) / 2) : 0
    y: parent ? parent.height - height - margin : 0
    width: parent ? (floating ? Math.min(parent.width - 2 * margin, 600) : parent.width) : 0
    // Bound, so that the bar grows when its text wraps after it opened.
    height: implicitHeight

    // Never takes the keyboard away from what the person is typing, nor blocks the window.
    focus: false
    modal: false
    dim: false
    closePolicy: Popup.NoAutoClose
    padding: 0
    topPadding: 14
    bottomPadding: 14
    leftPadding: 16
    rightPadding: 16

    onClosed: timer.stop()

    Timer {
        id: timer
        interval: bar.duration
        onTriggered: bar.close()
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150 }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150 }
    }

    background: Rectangle {
        color: bar.backgroundColor
        radius: bar.radius
        layer.enabled: bar.floating
        layer.effect: ElevationEffect {
            elevation: 6
        }
    }

    contentItem: RowLayout {
        spacing: 8
        Label {
            objectName: "snackbarText"
            Layout.fillWidth: true
            // A layout sizes a wrapping label for one line: the lines it takes at its width.
            Layout.preferredHeight: contentHeight
            text: bar.text
            color: bar.textColor
            font.pixelSize: 14
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
        Button {
            objectName: "snackbarAction"
            visible: bar.actionText !== ""
            flat: true
            topInset: 0
            bottomInset: 0
            Layout.topMargin: -8
            Layout.bottomMargin: -8
            text: bar.actionText
            Material.foreground: Theme.inversePrimary
            focusPolicy: Qt.NoFocus
            Accessible.name: text
            onClicked: bar.triggerAction()
        }
    }
}

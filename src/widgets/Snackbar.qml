import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Controls.Material.impl
import Ostrel.Theme

// A message bar at the bottom of the window, over everything else, that goes away by itself.
// A new message replaces the one shown. Floating bars keep a margin and round their corners;
// the others span the window's width.
Popup {
    id: bar

    property string text
    property color backgroundColor: Theme.inverseSurface
    property color textColor: Qt.colorEqual(backgroundColor, Theme.inverseSurface) ? Theme.inverseOnSurface : "white"
    // The toolkit's standard time: four seconds.
    property int duration: 4000
    property bool floating: false
    property real radius: floating ? 4 : 0

    readonly property int margin: floating ? 16 : 0

    function show(message) {
        text = message
        timer.restart()
        open()
    }

    parent: Overlay.overlay
    x: floating && parent ? Math.max(margin, (parent.width - width) / 2) : 0
    y: parent ? parent.height - height - margin : 0
    width: parent ? (floating ? Math.min(parent.width - 2 * margin, 600) : parent.width) : 0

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

    contentItem: Label {
        text: bar.text
        color: bar.textColor
        font.pixelSize: 14
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }
}

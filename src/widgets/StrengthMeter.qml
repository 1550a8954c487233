import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Theme

// A password's strength under its field: a thin bar filled by band and the band's word.
// Nothing while there is no password.
RowLayout {
    id: meter
    objectName: "strengthMeter"

    // 0 (Bad) to 4 (Excellent); -1 shows nothing.
    property int level: -1
    property string text

    readonly property color tint: level <= 1 ? Theme.red700
                                 : level === 2 ? Theme.darkOrange
                                 : level === 3 ? Theme.teal
                                 : Theme.teal700

    visible: level >= 0
    spacing: 10
    Accessible.role: Accessible.Indicator
    Accessible.name: "Password strength: " + text

    Rectangle {
        objectName: "strengthTrack"
        Layout.fillWidth: true
        Layout.alignment: Qt.AlignVCenter
        implicitHeight: 4
        radius: 2
        color: Theme.surfaceContainerHighest

        Rectangle {
            objectName: "strengthBar"
            width: parent.width * (meter.level + 1) / 5
            height: parent.height
            radius: parent.radius
            color: meter.tint
            Behavior on width { NumberAnimation { duration: 120 } }
        }
    }

    Label {
        objectName: "strengthText"
        Layout.minimumWidth: 64
        horizontalAlignment: Text.AlignRight
        text: meter.text
        color: meter.tint
        font.pixelSize: 12
        font.weight: Font.Bold
        Accessible.ignored: true
    }
}

import QtQuick
import QtQuick.Controls
import Ostrel.Theme

// What is drawn behind a text field: its icon in front and, in the filled looks, a rounded box
// and a label that rests on the first line while the field is empty and unfocused, then sits
// shrunk above the text. "filled" is the usual field, "tinted" the one that stands out (a
// password being edited), "plain" only the icon (the field shows its own placeholder).
Rectangle {
    id: frame

    required property Item field
    property string label
    property string iconName
    property string iconVariant: "filled"
    property real iconX: 16
    property bool hasError: false
    property bool multiLine: false
    property string look: "filled"
    // Where the first line of text sits, for the icon and the resting label.
    readonly property real firstLineY: field.topPadding + (field.font.pixelSize * 1.2 - 24) / 2
    readonly property bool focused: field.activeFocus

    radius: 12
    color: look === "tinted" ? Qt.alpha(Theme.primaryContainer, 0.45)
         : look === "filled" ? Theme.surfaceContainerHighest : "transparent"
    border.width: look === "plain" ? 0 : focused || hasError ? 2 : 1
    border.color: hasError ? Theme.error
                : look === "tinted" ? Qt.alpha(Theme.primary, focused ? 1 : 0.3)
                : focused ? Theme.primary : Theme.outlineVariant

    MaterialIcon {
        x: frame.iconX
        y: frame.multiLine ? frame.firstLineY : (frame.height - height) / 2
        name: frame.iconName
        variant: frame.iconVariant
        color: frame.hasError ? Theme.error
             : frame.focused || frame.look === "tinted" ? Theme.primary : Theme.onSurfaceVariant
    }

    Label {
        readonly property bool raised: frame.focused || frame.field.length > 0
        readonly property real restY: frame.multiLine ? frame.field.topPadding
                                                      : (frame.height - implicitHeight) / 2

        visible: frame.look !== "plain"
        x: frame.field.leftPadding
        y: raised ? 8 : restY
        width: frame.width - x - 16
        text: frame.label
        color: frame.hasError ? Theme.error : frame.focused ? Theme.primary : Theme.onSurfaceVariant
        font.pixelSize: 16
        // Shrunk by scale: a Behavior on font.pixelSize can stop short of its end.
        scale: raised ? 0.75 : 1
        transformOrigin: Item.TopLeft
        elide: Text.ElideRight
        Accessible.ignored: true

        Behavior on y { NumberAnimation { duration: 120 } }
        Behavior on scale { NumberAnimation { duration: 120 } }
    }
}

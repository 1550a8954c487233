import QtQuick
import QtQuick.Controls
import Ostrel.Theme

// A one-line text field in a FieldFrame, with room at its end for buttons (`trailing`).
TextField {
    id: field

    property string label
    property string iconName
    property string iconVariant: "filled"
    property real iconX: 16
    property string look: "filled"
    // The message under the field, shown by whoever lays it out; here it colours the frame.
    property string errorText
    property alias trailing: trailingRow.data
    property alias trailingMargin: trailingRow.anchors.rightMargin

    implicitHeight: 60
    leftPadding: 52
    rightPadding: 16 + (trailingRow.width > 0 ? trailingRow.width - 8 : 0)
    topPadding: 24
    bottomPadding: 8
    verticalAlignment: TextInput.AlignVCenter
    color: Theme.onSurface
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    font.pixelSize: 16
    // Drawn by the frame's label; kept as the placeholder, which is read out as the description
    // and so still names a field that hides its text (Qt withholds the name then).
    placeholderText: label
    placeholderTextColor: look === "plain" ? Theme.onSurfaceVariant : "transparent"
    Accessible.name: label
    Accessible.description: errorText !== "" ? errorText : label

    background: FieldFrame {
        field: field
        label: field.label
        iconName: field.iconName
        iconVariant: field.iconVariant
        iconX: field.iconX
        look: field.look
        hasError: field.errorText !== ""
    }

    Row {
        id: trailingRow
        anchors.right: parent.right
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
    }
}

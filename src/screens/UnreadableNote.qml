import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// A note above the list while some documents of the vault do not read as entries: the others
// are listed; the details name each one and why.
Rectangle {
    id: note

    property string text
    property string details
    property bool expanded: false

    visible: text !== ""
    implicitHeight: visible ? content.implicitHeight + 24 : 0
    radius: 12
    color: Theme.surfaceVariant
    Accessible.role: Accessible.Note
    Accessible.name: text
    Accessible.description: details

    ColumnLayout {
        id: content
        anchors { left: parent.left; right: parent.right; top: parent.top; margins: 12 }
        spacing: 8

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            MaterialIcon {
                name: "warning_amber"
                variant: "round"
                size: 24
                color: Theme.onSurfaceVariant
            }
            Label {
                objectName: "unreadableNoteText"
                Layout.fillWidth: true
                text: note.text
                color: Theme.onSurface
                font.pixelSize: 14
                wrapMode: Text.Wrap
            }
            Button {
                objectName: "unreadableDetailsButton"
                flat: true
                text: note.expanded ? "Hide details" : "Details"
                onClicked: note.expanded = !note.expanded
            }
        }
        Label {
            objectName: "unreadableDetails"
            Layout.fillWidth: true
            visible: note.expanded
            text: note.details
            color: Theme.onSurfaceVariant
            font.pixelSize: 13
            wrapMode: Text.Wrap
            textFormat: Text.PlainText
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
    }
}

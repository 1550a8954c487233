import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// A question before a step that cannot be taken back: what it does, a button that keeps things
// as they are and one that goes on (accepted). Escape keeps.
Dialog {
    id: question

    property alias text: label.text
    property alias textObjectName: label.objectName
    property string keepText: "Cancel"
    property string keepObjectName: "keepButton"
    property string goText
    property string goObjectName: "goButton"

    parent: Overlay.overlay
    anchors.centerIn: parent
    width: parent ? Math.min(parent.width - 48, 400) : 400
    modal: true
    closePolicy: Popup.CloseOnEscape
    Overlay.modal: Rectangle { color: "#99000000" }

    Label {
        id: label
        width: parent.width
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    footer: DialogButtonBox {
        Button {
            objectName: question.keepObjectName
            text: question.keepText
            flat: true
            font.capitalization: Font.MixedCase
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
        Button {
            objectName: question.goObjectName
            text: question.goText
            flat: true
            font.capitalization: Font.MixedCase
            Accessible.name: text
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
    }
}

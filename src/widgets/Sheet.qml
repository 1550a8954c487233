import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Theme

// A small modal sheet over the window: a title and a close button over `content`. Escape and a
// click outside close it.
Dialog {
    id: sheet

    default property alias content: body.data

    parent: Overlay.overlay
    width: parent ? Math.min(parent.width - 32, 440) : 440
    height: parent ? Math.min(implicitHeight, parent.height - 32) : implicitHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    topPadding: 8
    Overlay.modal: Rectangle {
        color: Qt.alpha(Theme.scrim, 0.54)
    }

    header: RowLayout {
        spacing: 8

        Label {
            Layout.fillWidth: true
            Layout.leftMargin: 24
            Layout.topMargin: 20
            text: sheet.title
            color: Theme.onSurface
            font.pixelSize: 22
            font.weight: Font.Bold
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        ToolButton {
            objectName: "sheetCloseButton"
            Layout.topMargin: 8
            Layout.rightMargin: 8
            icon.source: "qrc:/icons/filled/close.svg"
            icon.color: Theme.onSurfaceVariant
            onClicked: sheet.close()
            Accessible.name: "Close"
        }
    }

    contentItem: Flickable {
        implicitHeight: body.implicitHeight
        contentHeight: body.implicitHeight
        contentWidth: width
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        ColumnLayout {
            id: body
            width: parent.width
            spacing: 16
        }
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
        border.color: Theme.outlineVariant
        border.width: 1
    }
}

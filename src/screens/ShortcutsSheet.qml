import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// The keyboard shortcuts of the vault, listed.
Sheet {
    id: sheet
    objectName: "shortcutsSheet"
    title: "Keyboard Shortcuts"

    readonly property var shortcuts: [
        ["Ctrl+F, F3", "Search"],
        ["Escape", "Clear the search"],
        ["Ctrl+N", "Add an entry"],
        ["Up, Down", "Move between entries"],
        ["Enter", "Open or close an entry"],
        ["Ctrl+C", "Copy the entry's password"],
        ["Ctrl+B", "Copy the entry's e-mail or username"],
        ["Ctrl+Z", "Undo a removal, while it is offered"],
        ["Ctrl+L", "Lock the vault"],
        ["Ctrl+,", "Settings"],
        ["Ctrl+/", "This list"],
        ["Ctrl+Q", "Quit"]
    ]

    GridLayout {
        objectName: "shortcutsList"
        Layout.fillWidth: true
        columns: 2
        columnSpacing: 24
        rowSpacing: 10

        Repeater {
            model: sheet.shortcuts.length * 2
            Label {
                required property int index
                readonly property var row: sheet.shortcuts[Math.floor(index / 2)]
                readonly property bool isKey: index % 2 === 0
                Layout.fillWidth: !isKey
                text: row[isKey ? 0 : 1]
                color: isKey ? Theme.primary : Theme.onSurface
                font.pixelSize: 15
                font.weight: isKey ? Font.Bold : Font.Normal
                font.family: isKey ? "monospace" : Qt.application.font.family
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// Beside the search: all entries, or only those with a weak or a reused password. Raised like
// the search field.
Item {
    id: filter
    objectName: "healthFilter"

    // A HomeScreenState.HealthFilter value.
    property int value: HomeScreenState.All
    signal chosen(int value)

    implicitWidth: row.implicitWidth + 12
    implicitHeight: 56
    Accessible.role: Accessible.Grouping
    Accessible.name: "Show"

    BoxShadow {
        anchors.fill: parent
        radius: 28
        verticalOffset: 2
        blur: 8
        color: "#55000000"
    }
    Rectangle {
        anchors.fill: parent
        radius: 28
        color: Theme.surfaceContainerHigh
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            model: [
                { text: "All", value: HomeScreenState.All },
                { text: "Weak", value: HomeScreenState.Weak },
                { text: "Reused", value: HomeScreenState.Reused }
            ]
            delegate: AbstractButton {
                id: choice
                required property var modelData
                readonly property bool selected: filter.value === modelData.value
                objectName: "healthFilter" + modelData.text
                text: modelData.text
                checked: selected
                implicitWidth: label.implicitWidth + 20
                implicitHeight: 40
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.RadioButton
                Accessible.name: text
                Accessible.checkable: true
                Accessible.checked: selected
                Accessible.onPressAction: choice.clicked()
                onClicked: filter.chosen(modelData.value)

                background: Rectangle {
                    radius: 20
                    color: choice.selected ? Theme.primary
                           : choice.hovered ? Qt.alpha(Theme.onSurface, 0.06) : "transparent"
                    border.width: choice.visualFocus ? 2 : 0
                    border.color: Theme.onSurface
                }
                contentItem: Label {
                    id: label
                    text: choice.text
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    color: choice.selected ? Theme.onPrimary : Theme.onSurface
                    font.pixelSize: 14
                    font.weight: choice.selected ? Font.Bold : Font.Normal
                    Accessible.ignored: true
                }
            }
        }
    }
}

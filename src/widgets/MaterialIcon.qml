import QtQuick
import QtQuick.Controls.Material
import QtQuick.Controls.impl

// A Material icon from the compiled-in set, tinted with `color`.
Item {
    id: icon

    property string name
    property string variant: "filled"
    property real size: 24
    property color color: Material.foreground
    readonly property alias status: image.status

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    IconImage {
        id: image
        anchors.fill: parent
        source: icon.name ? "qrc:/icons/" + icon.variant + "/" + icon.name + ".svg" : ""
        sourceSize: Qt.size(icon.size, icon.size)
        color: icon.color
    }
}

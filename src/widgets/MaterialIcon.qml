import QtQuick
import QtQuick.Controls.impl

// A Material icon from the compiled-in set, tinted with `color`.
IconImage {
    id: icon

    property string name
    property string variant: "filled"
    property real size: 24

    source: name ? "qrc:/icons/" + variant + "/" + name + ".svg" : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
    Accessible.ignored: true
}

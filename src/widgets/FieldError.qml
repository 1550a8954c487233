import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Theme

// The message under a field, in the field's column; takes no room while empty.
Label {
    Layout.fillWidth: true
    Layout.leftMargin: 16
    visible: text !== ""
    color: Theme.error
    font.pixelSize: 12
    wrapMode: Text.WordWrap
    Accessible.role: Accessible.StaticText
    Accessible.name: text
}

import QtQuick
import QtQuick.Controls

Page {
    objectName: "masterLockScreen"
    required property bool isSetup
    Label { anchors.centerIn: parent; text: isSetup ? "Setup" : "Unlock" }
}

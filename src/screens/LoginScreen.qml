import QtQuick
import QtQuick.Controls

Page {
    objectName: "loginScreen"
    Label { anchors.centerIn: parent; text: "Welcome Back" }
}

import QtQuick
import QtQuick.Controls

Page {
    objectName: "homeScreen"
    Label { anchors.centerIn: parent; text: "Ostrel Vault" }
}

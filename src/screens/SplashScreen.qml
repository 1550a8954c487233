import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Theme
import Ostrel.Widgets

// The first seconds of every application root: the logo and the name fade in over a dark teal
// background while a small bar moves. How long it stays is the gate's decision.
Item {
    id: splash
    objectName: "splashScreen"

    // The fade: 0 to 1 over 1.5 s along the ease-in curve, once; the opacity of the content.
    property real fade: 0
    readonly property alias controller: controller

    NumberAnimation on fade {
        id: controller
        from: 0
        to: 1
        duration: 1500
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
    }

    GradientBox {
        anchors.fill: parent
        startColor: "#001f1b"
        endColor: "#00574d"
    }

    Column {
        id: content
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 480)
        opacity: splash.fade
        spacing: 0

        Item {
            width: parent.width
            height: 170

            // A broad glow: strongest inside the circle, faint some 60 px beyond its rim.
            BoxShadow {
                anchors.fill: logoCircle
                radius: logoCircle.radius
                spread: -6
                blur: 102
                color: Qt.rgba(0, 0.59, 0.53, 0.45)
            }
            Rectangle {
                id: logoCircle
                anchors.centerIn: parent
                width: 160
                height: 160
                radius: width / 2
                color: Qt.rgba(0, 0.59, 0.53, 0.12)
                border.color: Qt.rgba(0.5, 0.85, 0.8, 0.35)
                border.width: 1

                Image {
                    anchors.centerIn: parent
                    width: 120
                    height: 120
                    source: "qrc:/assets/images/icon.png"
                    sourceSize: Qt.size(240, 240)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                }
            }
        }

        Item { width: 1; height: 28 }

        Item {
            width: parent.width
            height: title.height

            SoftShadow {
                anchors.fill: title
                source: title
                verticalOffset: 3
                blur: 10
                color: "#99000000"
            }
            Text {
                id: title
                width: parent.width
                text: "OSTREL PASSWORD MANAGER CLOUD"
                color: "white"
                font.pixelSize: 26
                font.weight: Font.Black
                font.letterSpacing: 2
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        Item { width: 1; height: 56 }

        ProgressBar {
            anchors.horizontalCenter: parent.horizontalCenter
            width: 50
            indeterminate: true
            Material.accent: Theme.teal
            background: Rectangle {
                implicitHeight: 3
                color: Qt.rgba(1, 1, 1, 0.12)
            }
            Accessible.name: "Loading"
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// The master password could not be read from the device's secure store (a dismissed unlock
// prompt, a store that does not answer): what failed and a new try, or the way back to the
// login screen. Never the setup of a new master password, which would replace the stored one.
Page {
    id: screen
    objectName: "keyStoreFailureScreen"

    // The store's message.
    property string message

    signal retry()
    signal signOut()

    background: Rectangle { color: Theme.surface }

    FormFlickable {
        id: flick
        anchors.fill: parent
        contentHeight: Math.max(height, column.implicitHeight + 48)

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 48, 400)
            x: (flick.width - width) / 2
            y: Math.max(24, (flick.height - implicitHeight) / 2)
            spacing: 0

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 112
                implicitHeight: 112
                radius: width / 2
                color: Qt.alpha(Theme.error, 0.14)

                MaterialIcon {
                    anchors.centerIn: parent
                    size: 60
                    name: "lock"
                    color: Theme.error
                }
            }

            Label {
                objectName: "keyStoreFailureTitle"
                Layout.topMargin: 24
                Layout.fillWidth: true
                text: "Could not open the lock"
                color: Theme.onSurface
                font.pixelSize: 26
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                Layout.topMargin: 8
                Layout.fillWidth: true
                text: "Your master password is kept in this device's secure store, which could not be read. Unlock the store if it asks, then try again."
                color: Theme.onSurfaceVariant
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Label {
                objectName: "keyStoreFailureMessage"
                Layout.topMargin: 16
                Layout.fillWidth: true
                text: screen.message
                color: Theme.error
                font.pixelSize: 14
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Button {
                objectName: "tryAgainButton"
                Layout.topMargin: 32
                Layout.fillWidth: true
                implicitHeight: 56
                highlighted: true
                focus: true
                text: "Try Again"
                font.weight: Font.Bold
                onClicked: screen.retry()
                Accessible.name: text
            }

            Button {
                objectName: "signOutButton"
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: "Sign Out"
                icon.source: "qrc:/icons/round/logout.svg"
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.onSurfaceVariant
                onClicked: screen.signOut()
                Accessible.name: text
            }
        }
    }
}

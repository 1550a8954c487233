import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// The way out of a forgotten master password: signs out and deletes it on this device; the
// cloud data stays. Shown over the master lock screen; its owner takes it away.
Page {
    id: screen
    objectName: "forgotPasswordScreen"

    // The reset is done; `message` confirms it.
    signal resetDone(string message)
    // The person goes back to the lock screen.
    signal back()

    background: Rectangle { color: Theme.surface }

    ForgotPasswordScreenState {
        id: resetState
        onResetCompleted: message => screen.resetDone(message)
        onResetFailed: message => resetMessage.show(message)
    }

    Snackbar {
        id: resetMessage
        objectName: "resetMessage"
        backgroundColor: Theme.redAccent
        duration: 6000
    }

    header: ToolBar {
        Material.background: "transparent"
        Material.elevation: 0
        ToolButton {
            objectName: "backButton"
            icon.source: "qrc:/icons/round/arrow_back.svg"
            icon.color: Theme.onSurface
            onClicked: screen.back()
            Accessible.name: "Back"
        }
    }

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

            MaterialIcon {
                Layout.alignment: Qt.AlignHCenter
                name: "warning_amber"
                variant: "round"
                size: 96
                color: Theme.darkOrange
            }

            Label {
                Layout.topMargin: 24
                Layout.fillWidth: true
                text: "Reset Master Password"
                color: Theme.onSurface
                font.pixelSize: 26
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                Layout.topMargin: 16
                Layout.fillWidth: true
                text: "For security, Master Passwords cannot be recovered. To set a new one, we must reset your local vault session."
                color: "#9e9e9e"
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Label {
                Layout.topMargin: 16
                Layout.fillWidth: true
                text: "Your cloud data will remain safe. You will just need to log in again and set a new Master Key which will be store on your device until new vault password is set."
                color: Theme.teal
                font.pixelSize: 15
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Label {
                objectName: "lostChangesText"
                Layout.topMargin: 16
                Layout.fillWidth: true
                visible: text !== ""
                text: resetState.lostChanges
                color: Theme.error
                font.pixelSize: 15
                font.weight: Font.Medium
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Button {
                id: resetButton
                objectName: "resetButton"
                Layout.topMargin: 36
                Layout.fillWidth: true
                implicitHeight: 56
                text: "I UNDERSTAND, RESET LOCAL VAULT"
                font.weight: Font.Bold
                Material.foreground: "#b71c1c"
                background: Rectangle {
                    radius: 12
                    color: resetButton.down ? "#ffcdd2" : "#ffebee"
                    border.color: "#ef9a9a"
                    border.width: 1
                }
                onClicked: resetState.resetVault()
                Accessible.name: text
            }

            Button {
                objectName: "goBackButton"
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: "Go Back"
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.onSurfaceVariant
                onClicked: screen.back()
                Accessible.name: text
            }
        }
    }
}

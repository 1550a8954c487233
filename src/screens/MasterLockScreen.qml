import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// The second lock: choose the master password (setup mode) or open the vault with it or the
// platform's verification (unlock mode). It tells its owner what happened and goes nowhere.
Page {
    id: screen
    objectName: "masterLockScreen"

    required property bool isSetup
    // Unlock mode asks the platform's verification at once unless the vault locked itself.
    property bool verifyAtOnce: true

    // The vault may open.
    signal unlocked()
    // "Forgot Master Password?" was pressed.
    signal resetRequested()

    background: Rectangle { color: Theme.surface }

    MasterLockScreenState {
        id: lockState
        isSetup: screen.isSetup
        verifyAtOnce: screen.verifyAtOnce
        onShowMsg: message => lockMessage.show(message)
        onUnlocked: screen.unlocked()
    }

    Snackbar {
        id: lockMessage
        objectName: "lockMessage"
        floating: true
        radius: 10
        backgroundColor: Theme.redAccent700
    }

    // One master password field: the hint inside, large spaced centred text, the same room at
    // both ends so both fields' texts line up whether or not they show the toggle.
    component MasterField: PasswordField {
        Layout.fillWidth: true
        implicitHeight: 64
        look: "plain"
        iconName: "password"
        iconVariant: "round"
        leftPadding: 48
        rightPadding: 48
        // The toolkit's own, which the hint was laid out with.
        topPadding: 8
        bottomPadding: 16
        iconX: 12
        horizontalAlignment: TextInput.AlignHCenter
        passwordCharacter: "\u2022"
        font.pixelSize: 20
        font.weight: Font.Bold
        font.letterSpacing: 4
        secretName: "master password"
        obscured: lockState.isObscured
        onRevealToggled: lockState.toggleObscured()
        onAccepted: lockState.handleAction()
        trailingMargin: 0
        revealButton.width: 48
        revealButton.height: 48
        revealButton.focusPolicy: Qt.StrongFocus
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

            Rectangle {
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 112
                implicitHeight: 112
                radius: width / 2
                color: Qt.alpha(Theme.primary, 0.14)

                MaterialIcon {
                    objectName: "modeIcon"
                    anchors.centerIn: parent
                    size: 60
                    name: screen.isSetup ? "admin_panel_settings" : "fingerprint"
                    variant: screen.isSetup ? "filled" : "round"
                    color: Theme.primary
                }
            }

            Label {
                objectName: "lockTitle"
                Layout.topMargin: 24
                Layout.fillWidth: true
                text: screen.isSetup ? "Setup Your Vault" : "Vault Protected"
                color: Theme.onSurface
                font.pixelSize: 30
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                objectName: "lockSubtitle"
                Layout.topMargin: 8
                Layout.fillWidth: true
                text: screen.isSetup
                      ? "Set a local master password to encrypt your vault on this device."
                      : "Use your fingerprint or master key to access your passwords."
                color: Theme.onSurfaceVariant
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Pane {
                Layout.topMargin: 32
                Layout.fillWidth: true
                padding: 8
                Material.elevation: 0
                background: Rectangle {
                    radius: 20
                    color: Theme.surfaceContainerLow
                    border.color: Theme.outlineVariant
                    border.width: 1
                }

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0

                    MasterField {
                        id: masterField
                        objectName: "masterPasswordField"
                        label: "MASTER PASSWORD"
                        focus: true
                        text: lockState.passwordController
                        onTextChanged: lockState.passwordController = text
                        KeyNavigation.tab: screen.isSetup ? confirmField : mainButton
                    }
                    Rectangle {
                        visible: screen.isSetup
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        implicitHeight: 1
                        color: Theme.outlineVariant
                    }
                    MasterField {
                        id: confirmField
                        objectName: "confirmPasswordField"
                        visible: screen.isSetup
                        label: "CONFIRM PASSWORD"
                        revealButton.visible: false
                        text: lockState.confirmController
                        onTextChanged: lockState.confirmController = text
                        KeyNavigation.tab: mainButton
                    }
                }
            }

            Button {
                id: mainButton
                objectName: "mainButton"
                Layout.topMargin: 24
                Layout.fillWidth: true
                implicitHeight: 56
                highlighted: true
                enabled: lockState.waitSeconds === 0
                text: screen.isSetup ? "INITIALIZE VAULT"
                    : lockState.waitSeconds > 1 ? "WAIT " + lockState.waitSeconds + " SECONDS"
                    : lockState.waitSeconds === 1 ? "WAIT 1 SECOND"
                    : "UNLOCK WITH PASSWORD"
                icon.source: "qrc:/icons/round/" + (screen.isSetup ? "cloud_done" : "lock_open") + ".svg"
                font.weight: Font.Bold
                font.letterSpacing: 1
                onClicked: lockState.handleAction()
                Accessible.name: text
                KeyNavigation.tab: screen.isSetup ? masterField : fingerprintButton
            }

            Button {
                id: fingerprintButton
                objectName: "fingerprintButton"
                visible: !screen.isSetup
                Layout.topMargin: 12
                Layout.fillWidth: true
                implicitHeight: 56
                flat: true
                text: "USE FINGERPRINT"
                icon.source: "qrc:/icons/round/fingerprint.svg"
                icon.color: Theme.primary
                Material.foreground: Theme.primary
                font.weight: Font.Bold
                background: Rectangle {
                    radius: 12
                    color: fingerprintButton.down ? Qt.alpha(Theme.primary, 0.12) : "transparent"
                    border.color: Theme.outline
                    border.width: 1
                }
                onClicked: lockState.triggerBiometricUnlock()
                Accessible.name: text
                KeyNavigation.tab: forgotButton
            }

            Button {
                id: forgotButton
                objectName: "forgotButton"
                visible: !screen.isSetup
                Layout.topMargin: 8
                Layout.alignment: Qt.AlignHCenter
                flat: true
                text: "Forgot Master Password?"
                font.capitalization: Font.MixedCase
                Material.foreground: Theme.onSurfaceVariant
                onClicked: screen.resetRequested()
                Accessible.name: text
                KeyNavigation.tab: masterField
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// The second lock: choose the master password (setup mode) or open the vault with it or the
// platform's verification (unlock mode). Success replaces the gate with the home screen.
Page {
    id: screen
    objectName: "masterLockScreen"

    required property bool isSetup

    background: Rectangle { color: Theme.surface }

    MasterLockScreenState {
        id: lockState
        isSetup: screen.isSetup
        onShowMsg: message => lockMessage.show(message)
        onNavigateToHome: screen.navigateToHome()
    }

    // The screen stack's entry that holds this screen: the gate.
    function stackEntry() {
        for (let p = screen; p; p = p.parent) {
            if (p.StackView.view)
                return p
        }
        return null
    }

    function navigateToHome() {
        const entry = stackEntry()
        if (entry)
            entry.StackView.view.replace(entry, Qt.resolvedUrl("HomeScreen.qml"), {},
                                         StackView.ReplaceTransition)
    }

    function openReset() {
        const entry = stackEntry()
        if (entry)
            entry.StackView.view.push(Qt.resolvedUrl("ForgotPasswordScreen.qml"))
    }

    // Both screens are made by the stack from their files, not from components of this
    // screen: they outlive it (the gate replaces it on sign-out while the reset is open).
    Snackbar {
        id: lockMessage
        objectName: "lockMessage"
        floating: true
        radius: 10
        backgroundColor: Theme.redAccent700
    }

    // One master password field: hint inside, large spaced centred text, the toggle or a
    // spacer of its width so both fields' texts line up.
    component PasswordField: TextField {
        id: field

        property bool hasToggle: false

        Layout.fillWidth: true
        implicitHeight: 64
        leftPadding: 48
        rightPadding: 48
        echoMode: lockState.isObscured ? TextInput.Password : TextInput.Normal
        passwordCharacter: "\u2022"
        horizontalAlignment: TextInput.AlignHCenter
        verticalAlignment: TextInput.AlignVCenter
        color: Theme.onSurface
        placeholderTextColor: Theme.onSurfaceVariant
        selectionColor: Theme.primary
        selectedTextColor: Theme.onPrimary
        font.pixelSize: 20
        font.weight: Font.Bold
        font.letterSpacing: 4
        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
        onAccepted: lockState.handleAction()
        Accessible.role: Accessible.EditableText
        Accessible.name: placeholderText
        Accessible.passwordEdit: echoMode === TextInput.Password

        background: Item {
            MaterialIcon {
                anchors.left: parent.left
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: "password"
                variant: "round"
                color: field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
            }
        }

        ToolButton {
            objectName: "visibilityToggle"
            visible: field.hasToggle
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 48
            height: 48
            icon.source: "qrc:/icons/filled/" + (lockState.isObscured ? "visibility" : "visibility_off") + ".svg"
            icon.color: Theme.onSurfaceVariant
            onClicked: lockState.toggleObscured()
            Accessible.name: lockState.isObscured ? "Show master password" : "Hide master password"
        }
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, column.implicitHeight + 48)
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {}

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

                    PasswordField {
                        id: masterField
                        objectName: "masterPasswordField"
                        placeholderText: "MASTER PASSWORD"
                        hasToggle: true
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
                    PasswordField {
                        id: confirmField
                        objectName: "confirmPasswordField"
                        visible: screen.isSetup
                        placeholderText: "CONFIRM PASSWORD"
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
                text: screen.isSetup ? "INITIALIZE VAULT" : "UNLOCK WITH PASSWORD"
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
                onClicked: screen.openReset()
                Accessible.name: text
                KeyNavigation.tab: masterField
            }
        }
    }
}

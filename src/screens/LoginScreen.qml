import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// Sign-in and registration: a view over LoginScreenState. It never navigates; the gate replaces
// it once an account is signed in.
Item {
    id: screen
    objectName: "loginScreen"

    // Tests point it at a missing file to see the fallback.
    property url logoSource: "qrc:/assets/images/icon.png"

    readonly property alias loginState: loginState
    readonly property alias errorSnackbar: errorSnackbar

    LoginScreenState {
        id: loginState
        onShowError: message => screen.showError(message)
    }

    Snackbar {
        id: errorSnackbar
        objectName: "loginErrorSnackbar"
        backgroundColor: Theme.redAccent
    }

    // The red error snackbar, for validation messages and failed requests alike.
    function showError(message) {
        errorSnackbar.show(message)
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
                id: logoBackdrop
                Layout.alignment: Qt.AlignHCenter
                implicitWidth: 132
                implicitHeight: 132
                radius: width / 2
                color: Qt.alpha(Theme.primary, 0.12)
                border.color: Qt.alpha(Theme.primary, 0.3)
                border.width: 1

                Image {
                    id: logo
                    objectName: "logoImage"
                    anchors.centerIn: parent
                    width: 100
                    height: 100
                    source: screen.logoSource
                    sourceSize: Qt.size(200, 200)
                    fillMode: Image.PreserveAspectFit
                    smooth: true
                    visible: status !== Image.Error
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "Ostrel logo"
                }

                MaterialIcon {
                    objectName: "logoFallback"
                    anchors.centerIn: parent
                    name: "lock"
                    size: 100
                    color: Theme.teal
                    visible: logo.status === Image.Error
                }
            }

            Label {
                objectName: "loginTitle"
                Layout.topMargin: 24
                Layout.fillWidth: true
                text: loginState.isLogin ? "Welcome Back" : "Create Account"
                color: Theme.onSurface
                font.pixelSize: 30
                font.weight: Font.Bold
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Label {
                objectName: "loginSubtitle"
                Layout.topMargin: 8
                Layout.fillWidth: true
                text: loginState.isLogin ? "Log in to access your secure vault"
                                         : "Start securing your passwords today"
                color: Theme.onSurfaceVariant
                font.pixelSize: 16
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            Pane {
                id: card
                objectName: "loginCard"
                Layout.topMargin: 32
                Layout.fillWidth: true
                padding: 24
                Material.elevation: 0
                Accessible.role: Accessible.Form
                Accessible.name: loginState.isLogin ? "Sign in" : "Registration"

                background: Rectangle {
                    radius: 20
                    color: Theme.surfaceContainerLow
                    border.color: Theme.outlineVariant
                    border.width: 1
                }

                ColumnLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 16

                    FilledTextField {
                        id: emailField
                        objectName: "emailField"
                        Layout.fillWidth: true
                        label: "Email"
                        iconName: "alternate_email"
                        text: loginState.emailController
                        onTextChanged: loginState.emailController = text
                        inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
                                          | Qt.ImhNoPredictiveText
                    }

                    PasswordField {
                        id: passwordField
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        label: "Password"
                        iconName: "fingerprint"
                        obscured: loginState.isObscured
                        onRevealToggled: loginState.toggleObscured()
                        text: loginState.passwordController
                        onTextChanged: loginState.passwordController = text
                    }

                    FilledTextField {
                        id: confirmField
                        objectName: "confirmField"
                        Layout.fillWidth: true
                        visible: !loginState.isLogin
                        label: "Confirm Password"
                        iconName: "lock_reset"
                        text: loginState.confirmController
                        onTextChanged: loginState.confirmController = text
                        echoMode: loginState.isObscured ? TextInput.Password : TextInput.Normal
                        inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase
                                          | Qt.ImhNoPredictiveText
                    }

                    Button {
                        id: submitButton
                        objectName: "submitButton"
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        implicitHeight: 64
                        text: loginState.isLogin ? "SIGN IN" : "GET STARTED"
                        enabled: !loginState.isLoading
                        highlighted: true
                        Material.accent: Theme.primary
                        Material.foreground: Theme.onPrimary
                        font.pixelSize: 16
                        font.weight: Font.Bold
                        font.letterSpacing: 1.2
                        onClicked: loginState.submit()
                        Accessible.name: text

                        background: Rectangle {
                            radius: 12
                            color: submitButton.enabled
                                   ? (submitButton.down ? Qt.darker(Theme.primary, 1.15)
                                                        : Theme.primary)
                                   : Qt.alpha(Theme.primary, 0.38)
                            border.width: submitButton.visualFocus ? 2 : 0
                            border.color: Theme.onSurface
                        }

                        contentItem: Item {
                            implicitHeight: 24

                            Label {
                                anchors.centerIn: parent
                                visible: !loginState.isLoading
                                text: submitButton.text
                                font: submitButton.font
                                color: Theme.onPrimary
                            }

                            BusyIndicator {
                                objectName: "submitBusyIndicator"
                                anchors.centerIn: parent
                                width: 28
                                height: 28
                                padding: 2
                                visible: loginState.isLoading
                                running: visible
                                Material.accent: "white"
                                Accessible.name: "Loading"
                            }
                        }
                    }
                }
            }

            Button {
                id: modeSwitch
                objectName: "modeSwitch"
                Layout.topMargin: 16
                Layout.alignment: Qt.AlignHCenter
                flat: true
                readonly property string prompt: loginState.isLogin ? "Don't have an account? "
                                                                     : "Already a member? "
                readonly property string linkWord: loginState.isLogin ? "Register" : "Login"
                text: prompt + linkWord
                font.pixelSize: 15
                font.capitalization: Font.MixedCase
                onClicked: loginState.toggleMode()
                Accessible.name: text

                contentItem: Label {
                    textFormat: Text.StyledText
                    text: modeSwitch.prompt + "<b><font color=\"" + Theme.primary + "\">"
                          + modeSwitch.linkWord + "</font></b>"
                    font: modeSwitch.font
                    color: Theme.onSurfaceVariant
                    horizontalAlignment: Text.AlignHCenter
                    Accessible.ignored: true
                }
            }
        }
    }
}

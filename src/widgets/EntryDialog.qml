import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// Adds a vault entry or edits one: a view over EntryDialogState. It stores nothing itself: a
// valid "LOCK IN VAULT" hands the built entry to `save` once and closes the dialog. Its close
// button, Escape and a click outside close it without saving.
Dialog {
    id: dialog
    objectName: "entryDialog"

    // The entry to edit, with the nine keys of a PasswordEntry, or null to add one. Read when
    // the dialog opens: every opening starts afresh from it.
    property var entry: null
    // The entry's one-time code secret (an otpauth:// URI), empty for none, and its own
    // auto-type sequence, empty for the default; read with `entry`.
    property string oneTimeCode
    property string autoTypeSequence
    // Whether pages served over plain http may be given the entry; read with `entry`.
    property bool plainHttpFill
    readonly property alias dialogState: dialogState

    // The built entry, with the nine keys of a PasswordEntry, its one-time code secret as an
    // otpauth:// URI (empty for none), its auto-type sequence (empty for the default) and
    // whether plain http pages may be given it.
    signal save(var entry, string oneTimeCode, string autoTypeSequence, bool plainHttpFill)

    parent: Overlay.overlay
    width: parent ? Math.min(parent.width - 32, 520) : 520
    height: parent ? Math.min(implicitHeight, parent.height - 32) : implicitHeight
    x: parent ? Math.round((parent.width - width) / 2) : 0
    y: parent ? Math.round((parent.height - height) / 2) : 0
    modal: true
    dim: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    topPadding: 0
    bottomPadding: 0
    leftPadding: 0
    rightPadding: 0
    spacing: 0
    title: dialogState.isEditing ? "Secure Edit" : "Add to Vault"
    // The title sits in the band at the top of contentItem instead.
    header: null
    // Darkens what lies behind, also under the dark theme (whose own dim lightens it).
    Overlay.modal: Rectangle {
        color: Qt.alpha(Theme.scrim, 0.54)
    }

    onAboutToShow: {
        dialogState.initialise(dialog.entry, dialog.oneTimeCode, dialog.autoTypeSequence,
                               dialog.plainHttpFill)
        flick.contentY = 0
    }
    onOpened: siteNameInput.editor.forceActiveFocus(Qt.OtherFocusReason)

    EntryDialogState {
        id: dialogState
        onSubmitted: (built, code, sequence, plainHttpFill) => {
            dialog.save(built, code, sequence, plainHttpFill)
            dialog.close()
        }
    }

    // One labelled field with, when required, its message under it. `keyboardType` is the
    // input kind as input method hints; more than one line makes a text area.
    component BuildInput: ColumnLayout {
        id: input

        property string label
        property string iconName
        property string iconVariant: "filled"
        property bool isRequired: false
        property int keyboardType: Qt.ImhNone
        property int maxLines: 1
        property string text
        property string errorText
        readonly property Item editor: maxLines > 1 ? area.editor : line

        signal edited(string text)

        Layout.fillWidth: true
        spacing: 4

        FilledTextField {
            id: line
            objectName: input.maxLines === 1 ? input.objectName + "Editor" : ""
            visible: input.maxLines === 1
            Layout.fillWidth: true
            label: input.label
            iconName: input.iconName
            iconVariant: input.iconVariant
            errorText: input.errorText
            inputMethodHints: input.keyboardType
            text: input.text
            onTextChanged: if (input.maxLines === 1) input.edited(text)
        }

        FilledTextArea {
            id: area
            editor.objectName: input.maxLines > 1 ? input.objectName + "Editor" : ""
            visible: input.maxLines > 1
            Layout.fillWidth: true
            label: input.label
            iconName: input.iconName
            iconVariant: input.iconVariant
            errorText: input.errorText
            lines: input.maxLines
            inputMethodHints: input.keyboardType
            text: input.text
            onTextChanged: if (input.maxLines > 1) input.edited(text)
        }

        FieldError {
            objectName: input.objectName + "Error"
            text: input.isRequired ? input.errorText : ""
        }
    }

    contentItem: ColumnLayout {
        spacing: 0

        // The header band: gradient, rounded top corners (the lower half of the rounded
        // rectangle is cut off).
        Item {
            id: headerBand
            objectName: "entryDialogHeader"
            Layout.fillWidth: true
            implicitHeight: 72
            clip: true

            Rectangle {
                width: parent.width
                height: parent.height + radius
                radius: 28
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: Theme.primary }
                    GradientStop { position: 1; color: Theme.secondary }
                }
            }

            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 12
                spacing: 12

                MaterialIcon {
                    objectName: "entryDialogIcon"
                    name: dialogState.isEditing ? "edit_note" : "add_moderator"
                    size: 28
                    color: "white"
                }

                Label {
                    objectName: "entryDialogTitle"
                    Layout.fillWidth: true
                    text: dialog.title
                    color: "white"
                    font.pixelSize: 22
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }

                ToolButton {
                    objectName: "closeButton"
                    icon.source: "qrc:/icons/filled/close.svg"
                    icon.color: "white"
                    onClicked: dialog.close()
                    Accessible.name: "Close"
                    ToolTip.visible: hovered
                    ToolTip.text: "Close"
                    ToolTip.delay: 600
                }
            }
        }

        FormFlickable {
            id: flick
            objectName: "entryDialogForm"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            implicitHeight: contentHeight
            contentHeight: form.implicitHeight + 40

            ColumnLayout {
                id: form
                x: 24
                y: 20
                width: flick.width - 48
                spacing: 14

                BuildInput {
                    id: siteNameInput
                    objectName: "siteNameInput"
                    label: "Site / App Name"
                    iconName: "apps"
                    isRequired: true
                    text: dialogState.siteNameText
                    errorText: dialogState.siteNameError
                    onEdited: text => dialogState.siteNameText = text
                }

                BuildInput {
                    objectName: "siteAddrInput"
                    label: "URL (Optional)"
                    iconName: "language"
                    text: dialogState.siteAddressText
                    onEdited: text => dialogState.siteAddressText = text
                }

                BuildInput {
                    objectName: "emailInput"
                    label: "Email"
                    iconName: "alternate_email"
                    isRequired: true
                    text: dialogState.emailText
                    errorText: dialogState.emailError
                    onEdited: text => dialogState.emailText = text
                }

                BuildInput {
                    objectName: "numberInput"
                    label: "Phone (Optional)"
                    iconName: "phone"
                    keyboardType: Qt.ImhDialableCharactersOnly
                    text: dialogState.numberText
                    onEdited: text => dialogState.numberText = text
                }

                BuildInput {
                    objectName: "nickNameInput"
                    label: "Username / Nickname"
                    iconName: "badge"
                    iconVariant: "outlined"
                    text: dialogState.nickNameText
                    onEdited: text => dialogState.nickNameText = text
                }

                // The password, apart from the others: tinted, with the reveal toggle and the
                // generator at its end.
                ColumnLayout {
                    objectName: "passwordInput"
                    Layout.fillWidth: true
                    spacing: 4

                    PasswordField {
                        id: passwordField
                        objectName: "passwordField"
                        Layout.fillWidth: true
                        implicitHeight: 64
                        topPadding: 26
                        look: "tinted"
                        label: "Password"
                        iconName: "password"
                        errorText: dialogState.passError
                        obscured: dialogState.isObscured
                        onRevealToggled: dialogState.toggleObscured()
                        revealButton.objectName: "revealButton"
                        text: dialogState.passwordText
                        onTextChanged: dialogState.passwordText = text

                        moreButtons: ToolButton {
                            objectName: "generateButton"
                            focusPolicy: Qt.TabFocus
                            icon.source: "qrc:/icons/filled/auto_fix_high.svg"
                            icon.color: Theme.darkOrange
                            onClicked: dialogState.generatePassword()
                            Accessible.name: "Generate Strong Password"
                            ToolTip.visible: hovered || visualFocus
                            ToolTip.text: "Generate Strong Password"
                            ToolTip.delay: 300
                        }
                    }

                    FieldError {
                        objectName: "passwordInputError"
                        text: dialogState.passError
                    }

                    StrengthMeter {
                        Layout.fillWidth: true
                        Layout.leftMargin: 4
                        Layout.rightMargin: 4
                        level: dialogState.strength
                        text: dialogState.strengthText
                    }

                    // The generator's options open under the field and stay as last left.
                    Button {
                        id: generatorToggle
                        objectName: "generatorOptionsButton"
                        Layout.alignment: Qt.AlignRight
                        flat: true
                        checkable: true
                        text: checked ? "Hide generator options" : "Generator options"
                        font.capitalization: Font.MixedCase
                        font.pixelSize: 13
                        icon.source: "qrc:/icons/filled/tune.svg"
                        Accessible.name: text
                    }

                    GeneratorOptions {
                        Layout.fillWidth: true
                        visible: generatorToggle.checked
                        dialogState: dialogState
                    }
                }

                BuildInput {
                    objectName: "detailsInput"
                    label: "Additional Notes"
                    iconName: "notes"
                    keyboardType: Qt.ImhMultiLine
                    maxLines: 3
                    text: dialogState.detailsText
                    onEdited: text => dialogState.detailsText = text
                }

                // The switch row; a press anywhere on it flips the switch.
                Rectangle {
                    id: otpRow
                    objectName: "otpRow"
                    Layout.fillWidth: true
                    implicitHeight: Math.max(64, otpTexts.implicitHeight + 20)
                    radius: 12
                    color: otpArea.pressed ? Qt.alpha(Theme.onSurface, 0.08) : "transparent"

                    // Under the switch, which takes its own presses.
                    MouseArea {
                        id: otpArea
                        anchors.fill: parent
                        onClicked: otpSwitch.toggle()
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 16
                        anchors.rightMargin: 4
                        spacing: 12

                        MaterialIcon {
                            objectName: "otpIcon"
                            name: "verified_user"
                            variant: "outlined"
                            color: otpSwitch.checked ? Theme.teal : Theme.onSurfaceVariant
                        }

                        ColumnLayout {
                            id: otpTexts
                            Layout.fillWidth: true
                            spacing: 2

                            Label {
                                Layout.fillWidth: true
                                text: "2FA / OTP Required"
                                color: Theme.onSurface
                                font.pixelSize: 16
                                wrapMode: Text.WordWrap
                                Accessible.ignored: true
                            }
                            Label {
                                Layout.fillWidth: true
                                text: "Toggle for high-security accounts"
                                color: Theme.onSurfaceVariant
                                font.pixelSize: 13
                                wrapMode: Text.WordWrap
                                Accessible.ignored: true
                            }
                        }

                        Switch {
                            id: otpSwitch
                            objectName: "otpSwitch"
                            checked: dialogState.isOtpEnabled
                            onCheckedChanged: dialogState.isOtpEnabled = checked
                            Material.accent: Theme.teal
                            Accessible.name: "2FA / OTP Required"
                            Accessible.description: "Toggle for high-security accounts"
                        }
                    }
                }

                // The code's secret, hidden like the password: what the site shows as a QR
                // code's link or as text when two-factor sign-in is set up.
                ColumnLayout {
                    objectName: "codeInput"
                    Layout.fillWidth: true
                    spacing: 4

                    PasswordField {
                        id: codeField
                        objectName: "codeField"
                        Layout.fillWidth: true
                        label: "One-Time Code Secret (Optional)"
                        secretName: "code secret"
                        iconName: "pin"
                        errorText: dialogState.codeError
                        obscured: dialogState.isCodeObscured
                        onRevealToggled: dialogState.toggleCodeObscured()
                        revealButton.objectName: "codeRevealButton"
                        text: dialogState.codeText
                        onTextChanged: dialogState.codeText = text
                    }

                    FieldError {
                        objectName: "codeInputError"
                        text: dialogState.codeError
                    }

                    Label {
                        objectName: "codeHint"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        visible: dialogState.codeError === ""
                        text: "An otpauth:// link or the Base32 key the site shows"
                        color: Theme.onSurfaceVariant
                        font.pixelSize: 12
                        wrapMode: Text.WordWrap
                        Accessible.ignored: true
                    }

                // What auto-type types for this entry, when not the usual.
                ColumnLayout {
                    objectName: "sequenceInput"
                    Layout.fillWidth: true
                    spacing: 4

                    FilledTextField {
                        objectName: "sequenceField"
                        Layout.fillWidth: true
                        label: "Auto-Type Sequence (Optional)"
                        iconName: "keyboard"
                        errorText: dialogState.sequenceError
                        inputMethodHints: Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                        text: dialogState.sequenceText
                        onTextChanged: dialogState.sequenceText = text
                    }

                    FieldError {
                        objectName: "sequenceInputError"
                        text: dialogState.sequenceError
                    }

                    Label {
                        objectName: "sequenceHint"
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        visible: dialogState.sequenceError === ""
                        text: "Empty types {USERNAME}{TAB}{PASSWORD}{ENTER}; also {TOTP}, "
                              + "{DELAY 500}, {TAB 2}"
                        color: Theme.onSurfaceVariant
                        font.pixelSize: 12
                        wrapMode: Text.WordWrap
                        textFormat: Text.PlainText
                        Accessible.ignored: true
                    }
                }

                // The browser extension gives an entry saved for https to https pages only,
                // unless the person allows the unencrypted pages of its site too.
                CheckBox {
                    objectName: "plainHttpFillBox"
                    Layout.fillWidth: true
                    visible: dialogState.offersPlainHttpFill
                    text: "Also fill this site's unencrypted http:// pages in the browser"
                    checked: dialogState.plainHttpFill
                    onToggled: dialogState.plainHttpFill = checked
                    Material.accent: Theme.teal
                    contentItem: Label {
                        leftPadding: parent.indicator.width + parent.spacing
                        text: parent.text
                        color: Theme.onSurface
                        font.pixelSize: 14
                        wrapMode: Text.WordWrap
                        verticalAlignment: Text.AlignVCenter
                    }
                }
                }
            }
        }

        Item {
            Layout.fillWidth: true
            implicitHeight: lockButton.implicitHeight + 32

            Button {
                id: lockButton
                objectName: "lockButton"
                anchors.fill: parent
                anchors.leftMargin: 24
                anchors.rightMargin: 24
                anchors.topMargin: 12
                anchors.bottomMargin: 20
                implicitHeight: 56
                text: "LOCK IN VAULT"
                font.pixelSize: 16
                font.weight: Font.Bold
                font.letterSpacing: 1.2
                font.capitalization: Font.MixedCase
                onClicked: dialogState.submit()
                Accessible.name: text

                background: Rectangle {
                    radius: 12
                    color: lockButton.down ? Qt.darker(Theme.primary, 1.15) : Theme.primary
                    border.width: lockButton.visualFocus ? 2 : 0
                    border.color: Theme.onSurface
                }

                contentItem: Label {
                    text: lockButton.text
                    font: lockButton.font
                    color: Theme.onPrimary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    Accessible.ignored: true
                }
            }
        }
    }

    background: Rectangle {
        radius: 28
        color: Theme.surfaceContainerHigh
        border.color: Theme.outlineVariant
        border.width: 1
    }
}

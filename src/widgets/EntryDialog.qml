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
    readonly property alias dialogState: dialogState

    // The built entry, with the nine keys of a PasswordEntry.
    signal save(var entry)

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
        dialogState.initialise(dialog.entry)
        flick.contentY = 0
    }
    onOpened: siteNameInput.editor.forceActiveFocus(Qt.OtherFocusReason)

    EntryDialogState {
        id: dialogState
        onSubmitted: built => {
            dialog.save(built)
            dialog.close()
        }
    }

    // Keeps the focused control in view when the form is taller than the dialog.
    function ensureVisible(item) {
        const top = item.mapToItem(flick.contentItem, 0, 0).y - 12
        const bottom = top + item.height + 36
        if (top < flick.contentY)
            flick.contentY = Math.max(0, top)
        else if (bottom > flick.contentY + flick.height)
            flick.contentY = Math.min(flick.contentHeight - flick.height, bottom - flick.height)
    }

    // The label inside a field: on its first line while the field is empty and unfocused, then
    // shrunk above the text.
    component FloatingLabel: Label {
        required property Item field
        property bool hasError: false
        property real restY: 0
        readonly property bool raised: field.activeFocus || field.length > 0

        y: raised ? 8 : restY
        color: hasError ? Theme.error : field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
        font.pixelSize: 16
        // Shrunk by scale: a Behavior on font.pixelSize can stop short of its end.
        scale: raised ? 0.75 : 1
        transformOrigin: Item.TopLeft
        elide: Text.ElideRight
        Accessible.ignored: true

        Behavior on y { NumberAnimation { duration: 120 } }
        Behavior on scale { NumberAnimation { duration: 120 } }
    }

    // The message under a field after a failed "LOCK IN VAULT".
    component ErrorLabel: Label {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        visible: text !== ""
        color: Theme.error
        font.pixelSize: 12
        wrapMode: Text.WordWrap
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The frame of a field made by BuildInput: filled, outlined, rounded, its icon in front.
    component FieldFrame: Rectangle {
        id: frame
        required property Item field
        property string label
        property string iconName
        property string iconVariant: "filled"
        property bool hasError: false
        property bool multiLine: false
        // Where the first line of text sits, for the icon and the resting label.
        readonly property real firstLineY: field.topPadding
                                           + (field.font.pixelSize * 1.2 - 24) / 2

        radius: 12
        color: Theme.surfaceContainerHighest
        border.width: field.activeFocus || hasError ? 2 : 1
        border.color: hasError ? Theme.error
                               : field.activeFocus ? Theme.primary : Theme.outlineVariant

        MaterialIcon {
            x: 16
            y: frame.multiLine ? frame.firstLineY : (frame.height - height) / 2
            name: frame.iconName
            variant: frame.iconVariant
            color: frame.hasError ? Theme.error
                                  : frame.field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
        }

        FloatingLabel {
            x: frame.field.leftPadding
            width: frame.width - x - 16
            field: frame.field
            hasError: frame.hasError
            text: frame.label
            restY: frame.multiLine ? frame.field.topPadding
                                   : (frame.height - implicitHeight) / 2
        }
    }

    // One labelled text field with its icon and, when required, its message. `keyboardType`
    // is the input kind as input method hints; more than one line makes a text area.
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
        readonly property Item editor: maxLines > 1 ? area : line

        signal edited(string text)

        Layout.fillWidth: true
        spacing: 4

        TextField {
            id: line
            objectName: input.maxLines === 1 ? input.objectName + "Editor" : ""
            visible: input.maxLines === 1
            Layout.fillWidth: true
            implicitHeight: 60
            leftPadding: 52
            rightPadding: 16
            topPadding: 24
            bottomPadding: 8
            verticalAlignment: TextInput.AlignVCenter
            color: Theme.onSurface
            selectionColor: Theme.primary
            selectedTextColor: Theme.onPrimary
            font.pixelSize: 16
            inputMethodHints: input.keyboardType
            text: input.text
            onTextChanged: if (input.maxLines === 1) input.edited(text)
            onActiveFocusChanged: if (activeFocus) dialog.ensureVisible(input)
            Accessible.name: input.label
            Accessible.description: input.errorText

            background: FieldFrame {
                field: line
                label: input.label
                iconName: input.iconName
                iconVariant: input.iconVariant
                hasError: input.errorText !== ""
            }
        }

        ScrollView {
            id: areaView
            visible: input.maxLines > 1
            Layout.fillWidth: true
            // The text wraps at the field's width instead of widening it.
            contentWidth: availableWidth
            Layout.preferredHeight: area.topPadding + area.bottomPadding
                                    + input.maxLines * metrics.lineSpacing

            FontMetrics {
                id: metrics
                font: area.font
            }

            TextArea {
                id: area
                objectName: input.maxLines > 1 ? input.objectName + "Editor" : ""
                leftPadding: 52
                rightPadding: 16
                topPadding: 28
                bottomPadding: 12
                wrapMode: TextEdit.Wrap
                color: Theme.onSurface
                selectionColor: Theme.primary
                selectedTextColor: Theme.onPrimary
                font.pixelSize: 16
                inputMethodHints: input.keyboardType
                text: input.text
                onTextChanged: if (input.maxLines > 1) input.edited(text)
                onActiveFocusChanged: if (activeFocus) dialog.ensureVisible(input)
                Accessible.name: input.label
                Accessible.description: input.errorText
                // Tab moves on instead of typing a tab character.
                Keys.onTabPressed: event => nextItemInFocusChain(true).forceActiveFocus(
                                       Qt.TabFocusReason)
                Keys.onBacktabPressed: event => nextItemInFocusChain(false).forceActiveFocus(
                                           Qt.BacktabFocusReason)

                background: FieldFrame {
                    field: area
                    label: input.label
                    iconName: input.iconName
                    iconVariant: input.iconVariant
                    hasError: input.errorText !== ""
                    multiLine: true
                }
            }
        }

        ErrorLabel {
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

        Flickable {
            id: flick
            objectName: "entryDialogForm"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.minimumHeight: 120
            implicitHeight: contentHeight
            contentWidth: width
            contentHeight: form.implicitHeight + 40
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: ScrollBar {}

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
                    text: dialogState.siteNameCtrl
                    errorText: dialogState.siteNameError
                    onEdited: text => dialogState.siteNameCtrl = text
                }

                BuildInput {
                    objectName: "siteAddrInput"
                    label: "URL (Optional)"
                    iconName: "language"
                    text: dialogState.siteAddrCtrl
                    onEdited: text => dialogState.siteAddrCtrl = text
                }

                BuildInput {
                    objectName: "emailInput"
                    label: "Email"
                    iconName: "alternate_email"
                    isRequired: true
                    text: dialogState.emailCtrl
                    errorText: dialogState.emailError
                    onEdited: text => dialogState.emailCtrl = text
                }

                BuildInput {
                    objectName: "numberInput"
                    label: "Phone (Optional)"
                    iconName: "phone"
                    keyboardType: Qt.ImhDialableCharactersOnly
                    text: dialogState.numberCtrl
                    onEdited: text => dialogState.numberCtrl = text
                }

                BuildInput {
                    objectName: "nickNameInput"
                    label: "Username / Nickname"
                    iconName: "badge"
                    iconVariant: "outlined"
                    text: dialogState.nickNameCtrl
                    onEdited: text => dialogState.nickNameCtrl = text
                }

                // The password, apart from the others: a tinted box without an outline of its
                // own, with the reveal toggle and the generator at its end.
                ColumnLayout {
                    objectName: "passwordInput"
                    Layout.fillWidth: true
                    spacing: 4

                    Rectangle {
                        id: passwordBox
                        objectName: "passwordBox"
                        readonly property bool hasError: dialogState.passError !== ""
                        Layout.fillWidth: true
                        implicitHeight: 64
                        radius: 12
                        color: Qt.alpha(Theme.primaryContainer, 0.45)
                        border.width: passwordField.activeFocus || hasError ? 2 : 1
                        border.color: hasError ? Theme.error
                                               : Qt.alpha(Theme.primary,
                                                          passwordField.activeFocus ? 1 : 0.3)

                        MaterialIcon {
                            x: 16
                            anchors.verticalCenter: parent.verticalCenter
                            name: "password"
                            color: passwordBox.hasError ? Theme.error : Theme.primary
                        }

                        TextField {
                            id: passwordField
                            objectName: "passwordField"
                            anchors.left: parent.left
                            anchors.right: revealButton.left
                            anchors.verticalCenter: parent.verticalCenter
                            height: parent.height
                            leftPadding: 52
                            rightPadding: 4
                            topPadding: 26
                            bottomPadding: 8
                            verticalAlignment: TextInput.AlignVCenter
                            color: Theme.onSurface
                            selectionColor: Theme.primary
                            selectedTextColor: Theme.onPrimary
                            font.pixelSize: 16
                            echoMode: dialogState.isObscured ? TextInput.Password
                                                             : TextInput.Normal
                            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase
                                              | Qt.ImhNoPredictiveText
                            text: dialogState.passCtrl
                            onTextChanged: dialogState.passCtrl = text
                            onActiveFocusChanged: if (activeFocus) dialog.ensureVisible(passwordBox)
                            // Read out as the description, which still names a field that hides
                            // its text (Qt withholds the name then); drawn by the floating label.
                            placeholderText: "Password"
                            placeholderTextColor: "transparent"
                            Accessible.name: "Password"

                            background: Item {
                                FloatingLabel {
                                    x: passwordField.leftPadding
                                    width: parent.width - x
                                    field: passwordField
                                    hasError: passwordBox.hasError
                                    text: "Password"
                                    restY: (parent.height - implicitHeight) / 2
                                }
                            }
                        }

                        ToolButton {
                            id: revealButton
                            objectName: "revealButton"
                            anchors.right: generateButton.left
                            anchors.verticalCenter: parent.verticalCenter
                            // A click leaves the keyboard where it was.
                            focusPolicy: Qt.TabFocus
                            icon.source: "qrc:/icons/filled/"
                                         + (dialogState.isObscured ? "visibility"
                                                                   : "visibility_off") + ".svg"
                            icon.color: Theme.onSurfaceVariant
                            onClicked: dialogState.toggleObscured()
                            Accessible.name: dialogState.isObscured ? "Show password"
                                                                    : "Hide password"
                        }

                        ToolButton {
                            id: generateButton
                            objectName: "generateButton"
                            anchors.right: parent.right
                            anchors.rightMargin: 4
                            anchors.verticalCenter: parent.verticalCenter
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

                    ErrorLabel {
                        objectName: "passwordInputError"
                        text: dialogState.passError
                    }
                }

                BuildInput {
                    objectName: "detailsInput"
                    label: "Additional Notes"
                    iconName: "notes"
                    keyboardType: Qt.ImhMultiLine
                    maxLines: 3
                    text: dialogState.detailsCtrl
                    onEdited: text => dialogState.detailsCtrl = text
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
                            onActiveFocusChanged: if (activeFocus) dialog.ensureVisible(otpRow)
                            Accessible.name: "2FA / OTP Required"
                            Accessible.description: "Toggle for high-security accounts"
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

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Browser
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// When the vault locks itself, how long a copied password stays on the clipboard, whether
// passwords are checked against known breaches, the auto-type shortcut, and how the program
// runs on the desktop. Each choice is kept at once.
Sheet {
    id: sheet
    objectName: "settingsSheet"
    title: "Settings"

    // The home screen's auto-type, whose shortcut is set here; none leaves the row out.
    property AutoTypeState autoType: null

    function minutesText(minutes) {
        return minutes === 0 ? "Never" : minutes === 60 ? "1 hour"
             : minutes === 1 ? "1 minute" : minutes + " minutes"
    }
    function secondsText(seconds) {
        return seconds === 0 ? "Never" : seconds === 60 ? "1 minute" : seconds + " seconds"
    }

    // A label over a choice of values, shown by `describe`, kept in `value`.
    component ChoiceRow: ColumnLayout {
        id: row
        property string label
        property var choices: []
        property var describe
        property int value
        signal chosen(int value)

        Layout.fillWidth: true
        spacing: 4

        Label {
            text: row.label
            color: Theme.onSurfaceVariant
            font.pixelSize: 14
        }
        ComboBox {
            objectName: row.objectName + "Box"
            Layout.fillWidth: true
            model: row.choices.map(choice => row.describe(choice))
            currentIndex: row.choices.indexOf(row.value)
            onActivated: index => row.chosen(row.choices[index])
            Accessible.name: row.label
        }
    }

    ChoiceRow {
        objectName: "autoLock"
        label: "Lock the vault after this long without use"
        choices: VaultSettings.autoLockChoices
        describe: sheet.minutesText
        value: VaultSettings.autoLockMinutes
        onChosen: value => VaultSettings.autoLockMinutes = value
    }

    Switch {
        objectName: "lockOnSessionLockSwitch"
        Layout.fillWidth: true
        text: "Lock when the computer locks or sleeps"
        checked: VaultSettings.lockOnSessionLock
        onToggled: VaultSettings.lockOnSessionLock = checked
        Accessible.name: text
    }

    ChoiceRow {
        objectName: "clipboardClear"
        label: "Clear a copied password from the clipboard after"
        choices: VaultSettings.clipboardChoices
        describe: sheet.secondsText
        value: VaultSettings.clipboardClearSeconds
        onChosen: value => VaultSettings.clipboardClearSeconds = value
    }

    Switch {
        objectName: "breachCheckSwitch"
        Layout.fillWidth: true
        text: "Check passwords against known breaches"
        checked: VaultSettings.breachCheck
        onToggled: VaultSettings.breachCheck = checked
        Accessible.name: text
        Accessible.description: breachCheckNote.text
    }
    Label {
        id: breachCheckNote
        objectName: "breachCheckNote"
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "Only the first 5 characters of each password's SHA-1 hash are sent to Have I Been Pwned."
        color: Theme.onSurfaceVariant
        font.pixelSize: 12
    }

    // The shortcut is pressed, not typed: the field takes the keys themselves.
    ColumnLayout {
        objectName: "autoTypeRow"
        visible: sheet.autoType !== null
        Layout.fillWidth: true
        spacing: 4

        Label {
            text: "Auto-type shortcut"
            color: Theme.onSurfaceVariant
            font.pixelSize: 14
        }
        Button {
            id: shortcutButton
            objectName: "autoTypeShortcutButton"
            Layout.fillWidth: true
            enabled: sheet.autoType !== null && sheet.autoType.available
            property bool listening: false
            font.capitalization: Font.MixedCase
            text: listening ? "Press the new shortcut…"
                            : sheet.autoType ? sheet.autoType.shortcut : ""
            onClicked: listening = true
            onActiveFocusChanged: if (!activeFocus) listening = false
            Keys.onPressed: event => {
                if (!listening)
                    return
                event.accepted = true
                if (event.key === Qt.Key_Escape) {
                    listening = false
                    return
                }
                // Wait for the key that goes with the modifiers.
                if ([Qt.Key_Control, Qt.Key_Alt, Qt.Key_Shift, Qt.Key_Meta,
                     Qt.Key_AltGr].includes(event.key))
                    return
                listening = false
                sheet.autoType.setShortcut(VaultSettings.keyText(event.key, event.modifiers))
            }
            Accessible.name: "Auto-type shortcut: " + (sheet.autoType ? sheet.autoType.shortcut : "")
            Accessible.description: "Press to set a new shortcut"
        }
        Label {
            objectName: "autoTypeNote"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: sheet.autoType && sheet.autoType.shortcutError !== "" ? Theme.error
                                                                         : Theme.onSurfaceVariant
            font.pixelSize: 12
            text: !sheet.autoType ? ""
                  : sheet.autoType.shortcutError !== "" ? sheet.autoType.shortcutError
                  : "Types the e-mail and password of the entry that fits the window in front"
        }
    }

    ChoiceRow {
        objectName: "autoTypeKeyDelay"
        visible: sheet.autoType !== null
        label: "Auto-type waits after each key"
        choices: VaultSettings.autoTypeKeyDelayChoices
        describe: milliseconds => milliseconds + " ms"
        value: VaultSettings.autoTypeKeyDelay
        onChosen: value => VaultSettings.autoTypeKeyDelay = value
    }

    // Off and greyed where the desktop has no tray: the window would be gone with no way back.
    Switch {
        objectName: "keepInTraySwitch"
        Layout.fillWidth: true
        text: "Keep running in the tray when the window is closed"
        enabled: VaultSettings.trayAvailable
        checked: VaultSettings.keepInTray && VaultSettings.trayAvailable
        onToggled: VaultSettings.keepInTray = checked
        Accessible.name: text
        Accessible.description: enabled ? "" : trayNote.text
    }
    Label {
        id: trayNote
        objectName: "trayNote"
        visible: !VaultSettings.trayAvailable
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "This desktop has no system tray: closing the window quits."
        color: Theme.onSurfaceVariant
        font.pixelSize: 12
    }

    Switch {
        objectName: "startWithSessionSwitch"
        visible: VaultSettings.startWithSessionAvailable
        Layout.fillWidth: true
        text: "Start with the desktop session"
        checked: VaultSettings.startWithSession
        onToggled: VaultSettings.startWithSession = checked
        Accessible.name: text
        Accessible.description: startWithSessionError.text
    }
    FieldError {
        id: startWithSessionError
        objectName: "startWithSessionError"
        text: VaultSettings.startWithSessionError
    }

    BrowserSettings {
        objectName: "browserSettings"
    }
}

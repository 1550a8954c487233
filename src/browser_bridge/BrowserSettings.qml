import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Browser
import Ostrel.Theme

// The settings' rows of the browser extension: the switch that registers it with the
// browsers, and the browsers connected so far, each with Revoke.
ColumnLayout {
    id: rows
    Layout.fillWidth: true
    spacing: 4

    Component.onCompleted: if (BrowserIntegration.enabled) BrowserIntegration.loadConnectedBrowsers()

    Switch {
        objectName: "browserIntegrationSwitch"
        Layout.fillWidth: true
        text: "Browser integration"
        checked: BrowserIntegration.enabled
        onToggled: BrowserIntegration.enabled = checked
        Accessible.name: text
        Accessible.description: browserNote.text
    }
    Label {
        id: browserNote
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: "Lets the Ostrel extension in Chromium, Chrome, Edge, Brave and Firefox fill logins while the vault is open."
        color: Theme.onSurfaceVariant
        font.pixelSize: 12
    }
    Label {
        objectName: "browserProblem"
        visible: text !== ""
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        text: BrowserIntegration.problem
        color: Theme.error
        font.pixelSize: 12
    }

    Label {
        visible: BrowserIntegration.enabled || BrowserIntegration.connectedBrowsers.length > 0
        Layout.topMargin: 8
        text: "Connected browsers"
        color: Theme.onSurfaceVariant
        font.pixelSize: 14
    }
    Label {
        objectName: "noConnectedBrowsers"
        visible: BrowserIntegration.enabled && BrowserIntegration.connectedBrowsers.length === 0
        text: "None yet: the extension asks when it is first used."
        color: Theme.onSurfaceVariant
        font.pixelSize: 12
    }
    Repeater {
        model: BrowserIntegration.connectedBrowsers
        delegate: RowLayout {
            id: browserRow
            required property var modelData
            objectName: "connectedBrowser"
            Layout.fillWidth: true
            spacing: 8

            Label {
                Layout.fillWidth: true
                text: browserRow.modelData.name + "\nconnected "
                      + browserRow.modelData.pairedAt.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurface
                font.pixelSize: 14
            }
            Button {
                objectName: "revokeBrowserButton"
                text: "Revoke"
                flat: true
                font.capitalization: Font.MixedCase
                onClicked: BrowserIntegration.revoke(browserRow.modelData.id)
                Accessible.name: "Revoke " + browserRow.modelData.name
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// Import from another password manager or a browser: a file is chosen, read (with its progress
// and Cancel), its preview shown, and nothing is written before "Import N entries". While
// writing, only Cancel ends it.
Sheet {
    id: sheet
    objectName: "importSheet"
    title: "Import"

    readonly property alias importState: importState
    readonly property bool writing: importState.stage === ImportSheetState.Writing
    readonly property bool reading: importState.stage === ImportSheetState.Reading

    closePolicy: writing ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
    header.enabled: !writing

    ImportSheetState {
        id: importState
    }

    component Figure: RowLayout {
        property alias label: name.text
        property alias value: number.text
        Layout.fillWidth: true
        Label {
            id: name
            Layout.fillWidth: true
            color: Theme.onSurfaceVariant
            font.pixelSize: 15
        }
        Label {
            id: number
            color: Theme.onSurface
            font.pixelSize: 15
            font.bold: true
            Accessible.name: name.text + " " + text
        }
    }

    Label {
        objectName: "importIntro"
        visible: importState.stage === ImportSheetState.Choosing
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.onSurface
        text: "Choose a file exported from Chrome, Edge, Brave, Firefox, Bitwarden (CSV or "
              + "unencrypted JSON), KeePassXC, LastPass, 1Password or Proton Pass. You will see "
              + "what it holds before anything is written."
    }

    // An authenticator's export is a link, not a file: it is pasted here. Hidden as it is typed,
    // for it holds every account's secret.
    ColumnLayout {
        visible: importState.stage === ImportSheetState.Choosing
        Layout.fillWidth: true
        spacing: 4

        PasswordField {
            id: pasteField
            objectName: "migrationField"
            Layout.fillWidth: true
            label: "Or paste an authenticator export"
            secretName: "export"
            iconName: "pin"
            obscured: !pasteShown
            property bool pasteShown: false
            onRevealToggled: pasteShown = !pasteShown
            onAccepted: if (text !== "") importState.openText(text)
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            Label {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                text: "Google Authenticator's otpauth-migration:// link"
                color: Theme.onSurfaceVariant
                font.pixelSize: 12
                wrapMode: Text.WordWrap
                Accessible.ignored: true
            }
            Button {
                objectName: "migrationReadButton"
                text: "Read"
                enabled: pasteField.text !== ""
                onClicked: importState.openText(pasteField.text)
                Accessible.name: "Read the pasted export"
            }
        }
    }

    // On a worker thread: the window answers meanwhile, and Cancel stops it.
    ColumnLayout {
        visible: sheet.reading
        Layout.fillWidth: true
        spacing: 8
        Label {
            objectName: "readingLabel"
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            color: Theme.onSurface
            text: "Reading " + importState.fileName + "…"
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        ProgressBar {
            objectName: "readProgress"
            Layout.fillWidth: true
            // Determinate once the reader knows its place in the file.
            indeterminate: importState.readProgress < 0
            value: Math.max(0, importState.readProgress)
            Accessible.name: "Reading progress"
        }
    }

    Label {
        objectName: "importRefusal"
        visible: importState.stage === ImportSheetState.Refused
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.error
        text: importState.refusal
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    ColumnLayout {
        objectName: "importPreview"
        visible: importState.stage === ImportSheetState.Preview
        Layout.fillWidth: true
        spacing: 8

        Label {
            Layout.fillWidth: true
            elide: Text.ElideMiddle
            color: Theme.onSurfaceVariant
            text: importState.fileName
        }
        Figure { objectName: "formatFigure"; label: "Format"; value: importState.format }
        Figure { objectName: "addFigure"; label: "Entries to add"; value: importState.addCount }
        Figure {
            objectName: "duplicateFigure"
            label: "Skipped as duplicates"
            value: importState.duplicateCount
        }
        Figure {
            objectName: "rejectedFigure"
            label: "Rows rejected"
            value: importState.rejectedCount
        }
        ScrollView {
            visible: importState.rejectedCount > 0
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(rejectedText.implicitHeight, 120)
            TextArea {
                id: rejectedText
                objectName: "rejectedDetails"
                readOnly: true
                wrapMode: Text.WordWrap
                font.pixelSize: 13
                color: Theme.error
                text: importState.rejectedDetails
                background: null
                Accessible.name: "Rows rejected"
            }
        }
        Label {
            objectName: "totpNote"
            visible: text !== ""
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Theme.onSurfaceVariant
            font.pixelSize: 13
            text: importState.totpNote
        }
    }

    ColumnLayout {
        visible: sheet.writing
        Layout.fillWidth: true
        ProgressBar {
            objectName: "importProgress"
            Layout.fillWidth: true
            value: importState.progress
            Accessible.name: "Import progress"
        }
        Label {
            color: Theme.onSurface
            text: "Written " + importState.written + " of " + importState.addCount
        }
    }

    Label {
        objectName: "importSummary"
        visible: importState.stage === ImportSheetState.Done
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.onSurface
        text: importState.summary
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    FileChooser {
        id: chooser
        objectName: "importChooser"
        title: "Import"
        nameFilters: ["CSV or JSON files (*.csv *.json)", "All files (*)"]
        onChosen: file => importState.open(file)
    }

    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        Button {
            objectName: "importCancelButton"
            visible: importState.stage !== ImportSheetState.Done
            text: "Cancel"
            flat: true
            font.capitalization: Font.MixedCase
            // While reading, back to the choice; while writing, no further batch.
            onClicked: sheet.reading || sheet.writing ? importState.cancel() : sheet.close()
            Accessible.name: text
        }
        Button {
            objectName: "chooseFileButton"
            visible: importState.stage === ImportSheetState.Choosing
                     || importState.stage === ImportSheetState.Refused
                     || importState.stage === ImportSheetState.Preview
            text: importState.stage === ImportSheetState.Choosing ? "Choose File" : "Another File"
            flat: importState.stage === ImportSheetState.Preview
            font.capitalization: Font.MixedCase
            onClicked: chooser.open()
            Accessible.name: text
        }
        Button {
            objectName: "importButton"
            visible: importState.stage === ImportSheetState.Preview
            enabled: importState.addCount > 0
            text: importState.importLabel
            highlighted: true
            font.capitalization: Font.MixedCase
            onClicked: importState.importEntries()
            Accessible.name: text
        }
        Button {
            objectName: "importDoneButton"
            visible: importState.stage === ImportSheetState.Done
            text: "Close"
            highlighted: true
            font.capitalization: Font.MixedCase
            onClicked: sheet.close()
            Accessible.name: text
        }
    }
}

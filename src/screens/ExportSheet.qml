import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// Export of the whole vault to a file, not encrypted: only after the master password is typed
// again, and under a warning that says so.
Sheet {
    id: sheet
    objectName: "exportSheet"
    title: "Export"

    readonly property alias exportState: exportState
    property bool obscured: true

    ExportSheetState {
        id: exportState
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        MaterialIcon {
            name: "warning_amber"
            variant: "round"
            color: Theme.error
            size: 24
        }
        Label {
            objectName: "exportWarning"
            Layout.fillWidth: true
            wrapMode: Text.WordWrap
            color: Theme.onSurface
            text: exportState.warning
            Accessible.role: Accessible.AlertMessage
            Accessible.name: text
        }
    }

    PasswordField {
        id: masterField
        objectName: "exportMasterField"
        visible: exportState.stage === ExportSheetState.Locked
                 || exportState.stage === ExportSheetState.Checking
        enabled: exportState.stage === ExportSheetState.Locked
        Layout.fillWidth: true
        label: "Master password"
        iconName: "password"
        secretName: "master password"
        obscured: sheet.obscured
        onRevealToggled: sheet.obscured = !sheet.obscured
        focus: true
        onAccepted: exportState.unlock(text)
    }

    ColumnLayout {
        visible: exportState.stage === ExportSheetState.Unlocked
                 || exportState.stage === ExportSheetState.Written
        Layout.fillWidth: true
        Label {
            color: Theme.onSurfaceVariant
            text: exportState.entryCount + (exportState.entryCount === 1 ? " entry" : " entries")
        }
        RadioButton {
            id: csvButton
            objectName: "csvButton"
            text: "CSV (one column per field)"
            checked: true
        }
        RadioButton {
            id: jsonButton
            objectName: "jsonButton"
            text: "JSON (the entries' document form)"
        }
    }

    Label {
        objectName: "exportMessage"
        visible: text !== ""
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: exportState.stage === ExportSheetState.Written ? Theme.onSurface : Theme.error
        text: exportState.message
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    FileChooser {
        id: chooser
        objectName: "exportChooser"
        title: "Export"
        saving: true
        defaultSuffix: jsonButton.checked ? "json" : "csv"
        nameFilters: jsonButton.checked ? ["JSON files (*.json)"] : ["CSV files (*.csv)"]
        onChosen: file => exportState.exportTo(file, jsonButton.checked
                                               ? ExportSheetState.Json : ExportSheetState.Csv)
    }

    RowLayout {
        Layout.fillWidth: true
        Item { Layout.fillWidth: true }
        Button {
            text: "Cancel"
            flat: true
            font.capitalization: Font.MixedCase
            onClicked: sheet.close()
        }
        Button {
            objectName: "exportUnlockButton"
            visible: exportState.stage === ExportSheetState.Locked
                     || exportState.stage === ExportSheetState.Checking
            enabled: exportState.stage === ExportSheetState.Locked
            text: "Unlock"
            highlighted: true
            font.capitalization: Font.MixedCase
            onClicked: exportState.unlock(masterField.text)
        }
        Button {
            objectName: "exportButton"
            visible: exportState.stage === ExportSheetState.Unlocked
                     || exportState.stage === ExportSheetState.Written
            text: "Export"
            highlighted: true
            font.capitalization: Font.MixedCase
            onClicked: chooser.open()
        }
    }
}

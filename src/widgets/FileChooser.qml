import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// A file of the person's choosing, through the desktop's file dialog. Where no dialog can be
// shown (a part of it is not installed), it says why and offers a field for the path instead;
// it stays hidden otherwise. The dialog opens in the folder last used, else Downloads.
ColumnLayout {
    id: chooser

    property string title
    property var nameFilters: []
    // A file to write rather than one to read.
    property bool saving: false
    // Added to a typed or chosen name without one ("csv", "json").
    property string defaultSuffix
    // Why the dialog cannot be shown, once it failed to.
    property string problem
    readonly property bool dialogOpen: dialog.visible

    // `file` is a local file URL.
    signal chosen(url file)

    function open() {
        problem = FileDialogSupport.problem()
        if (problem !== "") {
            pathField.forceActiveFocus(Qt.OtherFocusReason)
            return
        }
        dialog.currentFolder = FileDialogSupport.startFolder
        dialog.open()
    }

    function choosePath() {
        const file = FileDialogSupport.typedFile(pathField.text, defaultSuffix)
        if (file.toString() === "")
            return
        FileDialogSupport.remember(file)
        chosen(file)
    }

    visible: problem !== ""
    Layout.fillWidth: true
    spacing: 8

    FileDialog {
        id: dialog
        title: chooser.title
        fileMode: chooser.saving ? FileDialog.SaveFile : FileDialog.OpenFile
        nameFilters: chooser.nameFilters
        defaultSuffix: chooser.defaultSuffix
        onAccepted: {
            FileDialogSupport.remember(selectedFile)
            chooser.chosen(selectedFile)
        }
        Component.onCompleted: FileDialogSupport.track(dialog)
    }

    Label {
        objectName: "fileDialogProblem"
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.error
        text: "The file dialog is not available: " + chooser.problem
        Accessible.role: Accessible.AlertMessage
        Accessible.name: text
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        FilledTextField {
            id: pathField
            objectName: "filePathField"
            Layout.fillWidth: true
            label: chooser.saving ? "Path of the file to write" : "Path of the file to read"
            iconName: "upload_file"
            onAccepted: chooser.choosePath()
        }
        Button {
            objectName: "filePathButton"
            enabled: pathField.text.trim() !== ""
            text: chooser.saving ? "Save" : "Open"
            highlighted: true
            font.capitalization: Font.MixedCase
            onClicked: chooser.choosePath()
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Session
import Ostrel.Theme
import Ostrel.Widgets

// The trash: the entries removed from the vault, newest first, each to restore or to delete for
// good (after a question), and all of them at once. They stay 30 days; older ones are deleted
// when the vault opens.
Sheet {
    id: sheet
    objectName: "trashSheet"
    title: "Trash"

    required property VaultSession session
    readonly property TrashListModel trash: session.trash

    Label {
        objectName: "trashNote"
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.onSurfaceVariant
        text: sheet.trash.count === 0
              ? "The trash is empty."
              : "Removed entries stay here for 30 days, then they are deleted for good."
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    Repeater {
        model: sheet.trash

        delegate: RowLayout {
            id: row
            objectName: "trashRow"
            required property string entryId
            required property string siteName
            required property string account
            required property date removedAt
            Layout.fillWidth: true
            spacing: 4

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Label {
                    objectName: "trashSiteName"
                    Layout.fillWidth: true
                    text: row.siteName
                    color: Theme.onSurface
                    font.pixelSize: 16
                    elide: Text.ElideRight
                }
                Label {
                    Layout.fillWidth: true
                    text: (row.account !== "" ? row.account + " · " : "")
                          + "Removed " + row.removedAt.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 13
                    elide: Text.ElideRight
                }
            }
            ToolButton {
                objectName: "restoreButton"
                icon.source: "qrc:/icons/filled/restore_from_trash.svg"
                icon.color: Theme.primary
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Restore"
                Accessible.role: Accessible.Button
                Accessible.name: "Restore " + row.siteName
                onClicked: sheet.session.restore(row.entryId)
            }
            ToolButton {
                objectName: "deleteForeverButton"
                icon.source: "qrc:/icons/filled/delete_forever.svg"
                icon.color: Theme.error
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Delete forever"
                Accessible.role: Accessible.Button
                Accessible.name: "Delete " + row.siteName + " forever"
                onClicked: sheet.ask(deleteQuestion, { entryId: row.entryId, siteName: row.siteName })
            }
        }
    }

    Button {
        objectName: "emptyTrashButton"
        Layout.alignment: Qt.AlignRight
        visible: sheet.trash.count > 0
        text: "Empty trash"
        flat: true
        font.capitalization: Font.MixedCase
        Material.foreground: Theme.error
        Accessible.name: text
        onClicked: sheet.ask(emptyQuestion, {})
    }

    // A question over the sheet, in the window's overlay; destroyed once answered.
    function ask(component, properties) {
        const question = component.createObject(sheet.parent, properties)
        question.closed.connect(question.destroy)
        question.open()
    }

    Component {
        id: deleteQuestion
        QuestionDialog {
            property string entryId
            property string siteName
            objectName: "deleteForeverQuestion"
            title: "Delete forever?"
            text: "\"" + siteName + "\" will be deleted for good, with its password history and its "
                  + "one-time code secret. "
                  + "It cannot be brought back."
            goText: "Delete Forever"
            goObjectName: "deleteForeverConfirm"
            onAccepted: sheet.session.deleteForever(entryId)
        }
    }
    Component {
        id: emptyQuestion
        QuestionDialog {
            objectName: "emptyTrashQuestion"
            title: "Empty the trash?"
            text: sheet.trash.count === 1
                  ? "The entry in the trash will be deleted for good. It cannot be brought back."
                  : "The " + sheet.trash.count + " entries in the trash will be deleted for good. "
                    + "They cannot be brought back."
            goText: "Empty Trash"
            goObjectName: "emptyTrashConfirm"
            onAccepted: sheet.session.emptyTrash()
        }
    }
}

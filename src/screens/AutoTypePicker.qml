import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// Which entry auto-type should type, when the window's title names several or none: a search
// over the candidates and their list; Enter or a click chooses. It only says what was chosen.
Sheet {
    id: sheet
    objectName: "autoTypePicker"
    title: "Type into \u201c" + windowTitle + "\u201d"

    // The other program's window title, and the entries to choose from (maps of id, siteName,
    // email).
    property string windowTitle
    property var candidates: []

    signal chosen(string id)

    readonly property var shown: candidates.filter(c => {
        const query = search.text.toLowerCase()
        return query === "" || c.siteName.toLowerCase().includes(query)
               || c.email.toLowerCase().includes(query)
    })

    function choose(index) {
        if (index < 0 || index >= shown.length)
            return
        const id = shown[index].id
        sheet.close()
        sheet.chosen(id)
    }

    onOpened: search.forceActiveFocus()

    FilledTextField {
        id: search
        objectName: "autoTypeSearch"
        Layout.fillWidth: true
        label: "Search entries"
        iconName: "search"
        Keys.onDownPressed: list.incrementCurrentIndex()
        Keys.onUpPressed: list.decrementCurrentIndex()
        onAccepted: sheet.choose(list.currentIndex)
        onTextChanged: list.currentIndex = 0
    }

    ListView {
        id: list
        objectName: "autoTypeList"
        Layout.fillWidth: true
        Layout.preferredHeight: Math.min(contentHeight, 320)
        clip: true
        model: sheet.shown
        currentIndex: 0
        keyNavigationEnabled: true

        delegate: ItemDelegate {
            id: row
            objectName: "autoTypeCandidate"
            required property var modelData
            required property int index
            width: ListView.view.width
            highlighted: ListView.isCurrentItem
            text: modelData.siteName
            onClicked: sheet.choose(index)
            Accessible.name: modelData.siteName
            Accessible.description: modelData.email
            Accessible.onPressAction: sheet.choose(index)

            contentItem: ColumnLayout {
                spacing: 2
                Label {
                    Layout.fillWidth: true
                    text: row.modelData.siteName
                    textFormat: Text.PlainText
                    color: Theme.onSurface
                    font.pixelSize: 15
                    font.weight: Font.Bold
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
                Label {
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: row.modelData.email
                    textFormat: Text.PlainText
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 13
                    elide: Text.ElideRight
                    Accessible.ignored: true
                }
            }
        }
    }

    Label {
        objectName: "autoTypeNone"
        visible: sheet.shown.length === 0
        Layout.fillWidth: true
        wrapMode: Text.WordWrap
        color: Theme.onSurfaceVariant
        text: sheet.candidates.length === 0 ? "The vault has no entries to type."
                                            : "No entry matches the search."
    }
}

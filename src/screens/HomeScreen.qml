import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Screens
import Ostrel.Session
import Ostrel.Theme
import Ostrel.Widgets

// The vault: who is signed in, the search and the live list of the account's entries as cards.
// The search filters the list of the one live query; it never starts another. It tells its
// owner when the person locks the vault or the account is signed out; it goes nowhere itself.
Page {
    id: home
    objectName: "homeScreen"

    // The lock button or its shortcut.
    signal lockRequested()
    // The account was signed out, here or elsewhere.
    signal loggedOut()

    // The open vault this screen shows, given by its owner.
    required property VaultSession session
    readonly property alias homeState: homeState
    // On a wide window the content keeps a readable width, centred, rather than cards with
    // their text at the far left and their chevron at the far right.
    readonly property real readableWidth: Math.min(width, 760)
    // The side margin that centres a column of readableWidth, plus `inset`.
    function sideMargin(inset) {
        return (width - readableWidth) / 2 + inset
    }
    readonly property alias list: list

    background: Rectangle { color: Theme.surface }

    HomeScreenState {
        id: homeState
        session: home.session
    }
    readonly property alias autoType: autoType
    AutoTypeState {
        id: autoType
        session: home.session
        onMessage: text => problemSnackbar.show(text)
        // Our window comes to the front for the choice; the typing goes back to theirs.
        onPickRequested: (windowTitle, candidates) => {
            const window = home.Window.window
            if (window) {
                window.raise()
                window.requestActivate()
            }
            const picker = home.openPopup(pickerComponent,
                                          { windowTitle: windowTitle, candidates: candidates })
            if (picker)
                picker.chosen.connect(id => autoType.typeChosen(id))
        }
    }
    Component {
        id: pickerComponent
        AutoTypePicker {}
    }
    Component.onCompleted: homeState.redraw()

    // Opens the entry dialog for `entry` (a new entry when absent) with its one-time code
    // secret and auto-type sequence, and returns at once. The saved entry shows up only with the live query's next
    // result.
    function showDialog(entry, oneTimeCode, autoTypeSequence, plainHttpFill) {
        return openPopup(dialogComponent, {
            entry: entry || null,
            oneTimeCode: oneTimeCode || "",
            autoTypeSequence: autoTypeSequence || "",
            plainHttpFill: plainHttpFill === true
        })
    }

    // Opens a dialog or sheet made from `component`; it is destroyed once closed. It belongs to
    // this screen, shown in the window's overlay: it goes with the screen, and what was typed
    // in it with it.
    // A popup that cannot be made (a part of it missing) is said, never opened half-made.
    function openPopup(component, properties) {
        const popup = component.createObject(home, properties || {})
        if (!popup) {
            problemSnackbar.show("Could not open it: " + component.errorString().trim())
            return null
        }
        popup.closed.connect(popup.destroy)
        popup.open()
        return popup
    }

    // Moves the entry to the trash and returns at once; no question before: the snackbar
    // after it offers the undo (also Ctrl+Z while it shows).
    function deleteEntry(id) {
        home.session.deleteEntry(id)
    }

    // Starts the sign-out; `loggedOut` follows once it has completed. A failed sign-out leaves
    // the person here.
    // Changes that wait for the cloud are said first: they stay on this device for the next
    // sign-in here.
    function logout() {
        if (!homeState.hasWaitingChanges)
            home.session.logout()
        else
            openPopup(logoutQuestion)
    }

    Component {
        id: logoutQuestion
        QuestionDialog {
            objectName: "logoutQuestion"
            title: "Log out now?"
            text: homeState.logoutNote
            textObjectName: "logoutQuestionText"
            keepText: "Stay"
            keepObjectName: "stayButton"
            goText: "Log Out"
            goObjectName: "logoutAnywayButton"
            onAccepted: home.session.logout()
        }
    }

    // The keyboard's way to everything (KeePassXC and Bitwarden agree on these keys).
    Shortcut {
        sequence: "Ctrl+L"
        // Also over an open dialog, which blocks the window's own shortcuts (a file dialog keeps
        // Ctrl+L for its location field: FileDialogSupport).
        context: Qt.ApplicationShortcut
        onActivated: home.lockRequested()
    }
    Shortcut {
        sequences: [StandardKey.Find, "F3"]
        onActivated: home.focusSearch()
    }
    Shortcut {
        sequence: StandardKey.New
        onActivated: home.showDialog()
    }
    Shortcut {
        sequence: "Ctrl+,"
        onActivated: home.openPopup(settingsComponent)
    }
    Shortcut {
        sequence: "Ctrl+/"
        onActivated: home.openPopup(shortcutsComponent)
    }

    function focusSearch() {
        list.positionViewAtBeginning()
        if (list.headerItem)
            list.headerItem.search.forceActiveFocus(Qt.ShortcutFocusReason)
    }

    // Gives the keyboard to the card at `index` (kept within the list), scrolled into view.
    // The list's own current item is not used: the view gives it the keyboard whenever a new
    // result comes, which would take it from the search field while the person types.
    function focusCard(index) {
        if (list.count === 0 || homeState.listState !== HomeScreenState.Entries)
            return
        const shown = Math.max(0, Math.min(list.count - 1, index))
        list.positionViewAtIndex(shown, ListView.Contain)
        const card = list.itemAtIndex(shown)
        if (card)
            card.takeFocus()
    }

    Component {
        id: settingsComponent
        SettingsSheet {
            // Through `home`: a bare `autoType` here names the sheet's own property.
            autoType: home.autoType
        }
    }
    Component {
        id: shortcutsComponent
        ShortcutsSheet {}
    }
    Component {
        id: importComponent
        ImportSheet {}
    }
    Component {
        id: exportComponent
        ExportSheet {}
    }
    Component {
        id: trashComponent
        TrashSheet {
            session: home.session
        }
    }

    Connections {
        target: home.session
        function onLoggedOut() {
            home.loggedOut()
        }
        function onLogoutFailed(message) {
            problemSnackbar.show("Could not sign out: " + message)
        }
        function onChangeFailed(message) {
            problemSnackbar.show(message)
        }
        function onLocalCopyFailed(message) {
            problemSnackbar.show(message)
        }
        function onReadFailed(message) {
            problemSnackbar.show(message)
        }
        function onKeptBoth(message) {
            noticeSnackbar.show(message)
        }
        function onRemoved(id, siteName) {
            undoSnackbar.removedId = id
            undoSnackbar.showWithAction("Removed \"" + siteName + "\"", "Undo")
        }
    }

    // The last removal, offered back for a while.
    Snackbar {
        id: undoSnackbar
        objectName: "undoSnackbar"
        property string removedId
        duration: 10000
        onActionTriggered: home.session.undoRemove(removedId)
    }
    Shortcut {
        sequences: [StandardKey.Undo]
        enabled: undoSnackbar.opened
        onActivated: undoSnackbar.triggerAction()
    }

    // What happened that the person did not do here (another device's change kept).
    Snackbar {
        id: noticeSnackbar
        objectName: "noticeSnackbar"
        duration: 8000
    }

    // What the vault could not do, told where the person looks.
    Snackbar {
        id: problemSnackbar
        objectName: "problemSnackbar"
        backgroundColor: Theme.redAccent
        duration: 6000
    }

    Component {
        id: dialogComponent
        EntryDialog {
            id: editor
            onSave: (entry, oneTimeCode, autoTypeSequence, plainHttpFill) =>
                    homeState.save(entry, oneTimeCode, autoTypeSequence, plainHttpFill,
                                   editor.entry || {})
        }
    }

    ListView {
        id: list
        objectName: "vaultList"
        anchors.fill: parent
        topMargin: bar.height
        spacing: 12
        clip: true
        activeFocusOnTab: false
        Accessible.role: Accessible.List
        Accessible.name: "Vault entries"
        model: homeState.entries
        currentIndex: -1
        // Cards are made as they scroll into view; a little ahead keeps scrolling smooth.
        cacheBuffer: 400

        header: Column {
            readonly property alias search: banner.search
            width: ListView.view.width
            spacing: 0
            Banner {
                id: banner
                width: parent.width
                sideMargin: home.sideMargin(24)
            }
            Item {
                width: 1
                height: homeState.unreadableNote !== "" ? 8 : 0
            }
            // The breach check could not be made: said once, quietly.
            Label {
                objectName: "breachNote"
                x: home.sideMargin(24)
                width: home.readableWidth - 48
                visible: text !== ""
                topPadding: 8
                wrapMode: Text.Wrap
                text: home.session.breachNote
                color: Theme.onSurfaceVariant
                font.pixelSize: 13
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
            UnreadableNote {
                objectName: "unreadableNote"
                x: home.sideMargin(16)
                width: home.readableWidth - 32
                text: homeState.unreadableNote
                details: homeState.unreadableDetails
            }
            Item {
                width: 1
                height: homeState.unreadableNote !== "" ? 12 : 0
            }
        }

        delegate: PasswordCard {
            id: card
            required property var model
            required property int index
            readonly property bool shown: homeState.listState === HomeScreenState.Entries
            x: home.sideMargin(16)
            width: home.readableWidth - 32
            entry: model.entry
            weak: model.weak
            reusedIn: model.reusedIn
            breaches: model.breaches
            visible: shown
            height: shown ? implicitHeight : 0
            oneTimeCode: model.oneTimeCode
            passwordHistory: model.passwordHistory
            onEdit: home.showDialog(card.entry, card.oneTimeCode, card.model.autoTypeSequence,
                                    card.model.plainHttpFill)
            canType: autoType.available
            onTypeRequested: autoType.typeEntry(card.entry.id)
            onDeleteRequested: home.deleteEntry(card.entry.id)
            onMoveRequested: step => {
                // Up from the first card goes back to the search.
                if (card.index + step < 0)
                    home.focusSearch()
                else
                    home.focusCard(card.index + step)
            }
        }

        // The list area's states other than cards, then room for the floating button.
        footer: Item {
            width: ListView.view.width
            height: homeState.listState === HomeScreenState.Entries
                    ? fab.height + 32
                    : Math.max(280, list.height - list.topMargin - (list.headerItem ? list.headerItem.height : 0))

            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 480)
                spacing: 16
                visible: homeState.listState === HomeScreenState.Loading

                BusyIndicator {
                    objectName: "listProgress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    running: parent.visible
                    Accessible.name: "Loading the vault"
                }
                // A first result that takes long is said, with why when the client knows.
                Label {
                    objectName: "stillWaitingText"
                    width: parent.width
                    visible: homeState.stillWaiting
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    text: "Still waiting for your vault\u2026"
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
                Label {
                    objectName: "waitingReasonText"
                    width: parent.width
                    visible: homeState.stillWaiting && text !== ""
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    maximumLineCount: 4
                    elide: Text.ElideRight
                    text: homeState.waitingReason
                    color: Theme.outline
                    font.pixelSize: 13
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }

            VaultFailure {
                objectName: "vaultFailure"
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 480)
                visible: homeState.listState === HomeScreenState.Failed
                message: homeState.failure
                onRetry: homeState.redraw()
            }

            Column {
                objectName: "emptyVault"
                anchors.centerIn: parent
                spacing: 16
                visible: homeState.listState === HomeScreenState.Empty

                MaterialIcon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    name: "lock_open"
                    variant: "round"
                    size: 96
                    color: Theme.outline
                }
                Label {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: "Your vault is currently empty."
                    color: Theme.onSurfaceVariant
                    font.pixelSize: 16
                    Accessible.role: Accessible.StaticText
                    Accessible.name: text
                }
            }
        }
    }

    // The bar stays pinned while the banner under it scrolls away.
    Rectangle {
        id: bar
        objectName: "homeBar"
        anchors { left: parent.left; right: parent.right; top: parent.top }
        height: 64
        color: Theme.surface
        z: 2

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 8
            spacing: 16

            Rectangle {
                objectName: "accountAvatar"
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40
                radius: 20
                color: Theme.primary
                Accessible.role: Accessible.Graphic
                Accessible.name: "Account " + homeState.avatarLetter

                Label {
                    objectName: "avatarLetter"
                    anchors.centerIn: parent
                    text: homeState.avatarLetter
                    color: "white"
                    font.bold: true
                    font.pixelSize: 18
                }
            }

            Label {
                objectName: "homeTitle"
                Layout.fillWidth: true
                text: homeState.title
                font.pixelSize: 22
                font.bold: homeState.searchText === ""
                elide: Text.ElideRight
                color: Theme.onSurface
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            // Import, export and the trash share one button: the bar keeps room for the title.
            ToolButton {
                objectName: "transferButton"
                icon.source: "qrc:/icons/filled/more_vert.svg"
                icon.color: Theme.onSurface
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "More"
                Accessible.role: Accessible.ButtonMenu
                Accessible.name: "More"
                onClicked: transferMenu.open()

                Menu {
                    id: transferMenu
                    y: parent.height
                    MenuItem {
                        objectName: "importBarButton"
                        text: "Import"
                        icon.source: "qrc:/icons/filled/upload_file.svg"
                        onTriggered: home.openPopup(importComponent)
                    }
                    MenuItem {
                        objectName: "exportBarButton"
                        text: "Export"
                        icon.source: "qrc:/icons/filled/download.svg"
                        onTriggered: home.openPopup(exportComponent)
                    }
                    MenuItem {
                        objectName: "trashBarButton"
                        text: home.session.trash.count > 0
                              ? "Trash (" + home.session.trash.count + ")" : "Trash"
                        icon.source: "qrc:/icons/filled/delete.svg"
                        onTriggered: home.openPopup(trashComponent)
                    }
                }
            }

            ToolButton {
                objectName: "settingsButton"
                icon.source: "qrc:/icons/filled/settings.svg"
                icon.color: Theme.onSurface
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Settings"
                Accessible.role: Accessible.Button
                Accessible.name: "Settings"
                onClicked: home.openPopup(settingsComponent)
            }

            ToolButton {
                objectName: "lockVaultButton"
                icon.source: "qrc:/icons/filled/lock.svg"
                icon.color: Theme.onSurface
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Lock"
                Accessible.role: Accessible.Button
                Accessible.name: "Lock"
                onClicked: home.lockRequested()
            }

            ToolButton {
                objectName: "logoutButton"
                icon.source: "qrc:/icons/round/logout.svg"
                icon.color: Theme.onSurface
                ToolTip.visible: hovered || visualFocus
                ToolTip.text: "Logout"
                Accessible.role: Accessible.Button
                Accessible.name: "Logout"
                onClicked: home.logout()
            }
        }
    }

    Button {
        id: fab
        objectName: "addEntryButton"
        anchors { right: parent.right; bottom: parent.bottom; margins: 16 }
        z: 3
        height: 56
        leftPadding: 16
        rightPadding: 20
        text: "ENTER NEW DATA"
        icon.source: "qrc:/icons/round/security.svg"
        icon.color: Theme.onPrimaryContainer
        Material.foreground: Theme.onPrimaryContainer
        font.bold: true
        Accessible.role: Accessible.Button
        Accessible.name: text
        background: Item {
            BoxShadow {
                anchors.fill: parent
                radius: fabShape.radius
                verticalOffset: 3
                blur: 8
                color: "#66000000"
            }
            Rectangle {
                id: fabShape
                anchors.fill: parent
                radius: 16
                color: fab.down ? Qt.darker(Theme.primaryContainer, 1.15) : Theme.primaryContainer
            }
        }
        onClicked: home.showDialog()
    }

    // The expanded header: title, account chip and the search field across its lower edge.
    component Banner: Item {
        id: banner
        // Its text and search field keep clear of the sides by this much.
        property real sideMargin: 24
        readonly property alias search: searchField
        implicitHeight: 268

        GradientBox {
            anchors { left: parent.left; right: parent.right; top: parent.top }
            height: 240
            bottomLeftRadius: 32
            bottomRightRadius: 32
            startColor: Theme.primary
            endColor: Theme.teal700
        }

        Column {
            anchors { left: parent.left; right: parent.right; top: parent.top; topMargin: 24 }
            anchors.leftMargin: banner.sideMargin
            anchors.rightMargin: banner.sideMargin
            spacing: 16

            Label {
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: "OSTREL PASSWORD MANAGER CLOUD"
                color: "white"
                font.pixelSize: 26
                font.weight: Font.Black
                font.letterSpacing: 1
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }

            Rectangle {
                objectName: "accountChip"
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(chipRow.implicitWidth + 24, parent.width)
                height: 32
                radius: 16
                color: Qt.rgba(1, 1, 1, 0.18)
                Accessible.role: Accessible.StaticText
                Accessible.name: chipText.text

                Row {
                    id: chipRow
                    anchors.centerIn: parent
                    spacing: 8
                    MaterialIcon {
                        objectName: "accountChipIcon"
                        anchors.verticalCenter: parent.verticalCenter
                        name: homeState.offline ? "cloud_off" : "cloud_done"
                        variant: "round"
                        size: 18
                        color: "white"
                    }
                    Label {
                        id: chipText
                        objectName: "accountChipText"
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, banner.width - 2 * banner.sideMargin - 24 - 26)
                        elide: Text.ElideMiddle
                        text: homeState.offline ? "Offline: showing the copy on this device"
                                                : homeState.accountLabel
                        color: "white"
                        font.pixelSize: 13
                    }
                }
            }

            Label {
                objectName: "syncNote"
                width: parent.width
                visible: text !== ""
                horizontalAlignment: Text.AlignHCenter
                text: homeState.syncNote
                color: Qt.rgba(1, 1, 1, 0.85)
                font.pixelSize: 13
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }
        }

        TextField {
            id: searchField
            objectName: "searchField"
            anchors { left: parent.left; right: healthFilter.left; bottom: parent.bottom }
            anchors.leftMargin: banner.sideMargin
            anchors.rightMargin: 8
            height: 56
            leftPadding: 48
            // The filter beside it leaves no room to spare: the text is not centred against an
            // icon on the right, as there is none.
            rightPadding: 16
            horizontalAlignment: TextInput.AlignHCenter
            verticalAlignment: TextInput.AlignVCenter
            placeholderText: "SEARCH IN YOUR VAULT"
            placeholderTextColor: Theme.onSurfaceVariant
            color: Theme.onSurface
            font.pixelSize: 15
            Accessible.role: Accessible.EditableText
            Accessible.name: placeholderText
            onTextChanged: homeState.searchText = text
            Keys.onEscapePressed: event => {
                event.accepted = text !== ""
                clear()
            }
            Keys.onDownPressed: home.focusCard(0)
            // The field takes Ctrl+Z for itself; with nothing of its own to undo, the removal
            // on offer is undone.
            Keys.onPressed: event => {
                if (event.matches(StandardKey.Undo) && !searchField.canUndo && undoSnackbar.opened) {
                    undoSnackbar.triggerAction()
                    event.accepted = true
                }
            }
            background: Item {
                BoxShadow {
                    anchors.fill: parent
                    radius: searchShape.radius
                    verticalOffset: 2
                    blur: 8
                    color: "#55000000"
                }
                Rectangle {
                    id: searchShape
                    anchors.fill: parent
                    radius: 28
                    color: Theme.surfaceContainerHigh
                    border.width: searchField.activeFocus ? 2 : 0
                    border.color: Theme.primary
                }
            }
            MaterialIcon {
                anchors { left: parent.left; leftMargin: 18; verticalCenter: parent.verticalCenter }
                name: "search"
                color: Theme.onSurfaceVariant
            }
        }

        // After the search in the keyboard's order, as it is to its right.
        HealthFilter {
            id: healthFilter
            anchors { right: parent.right; bottom: parent.bottom }
            anchors.rightMargin: banner.sideMargin
            value: homeState.healthFilter
            onChosen: value => homeState.healthFilter = value
        }
    }
}

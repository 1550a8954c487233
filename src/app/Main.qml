import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.App
import Ostrel.Screens
import Ostrel.Widgets

// The program's one window; its content is the application root.
ApplicationWindow {
    id: window
    width: 460
    height: 820
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    title: root.title
    color: root.Material.background
    // Popups of the window itself (the question before closing) look like the root's.
    Material.theme: root.Material.theme
    Material.primary: root.Material.primary
    Material.accent: root.Material.accent
    Material.background: root.Material.background
    Material.foreground: root.Material.foreground

    // Set once the person chose to quit, or nothing is left to lose.
    property bool quitting: false
    // Set while a quit was asked for (Ctrl+Q, the tray's Quit): the close that follows ends the
    // program rather than leaving it in the tray.
    property bool leaving: false

    // The icon in the desktop's tray, where there is one.
    SystemTray {
        id: tray
        objectName: "systemTray"
        window: window
        vaultOpen: root.vaultOpen
        onLockRequested: root.vaultLock.lock()
        onQuitRequested: window.requestQuit()
    }

    // Opens where it was last closed.
    WindowPlacement {
        id: placement
    }
    Component.onCompleted: placement.restore(window)

    MyApp {
        id: root
        anchors.fill: parent
        onAttentionWanted: tray.showWindow()
    }

    // Writes the service has not confirmed and no local store keeps exist only in this process:
    // ask before they go.
    onClosing: (close) => {
        placement.save(window)
        // The vault keeps its lock's timers and watchers while the window is hidden.
        if (!leaving && VaultSettings.keepInTray && tray.isAvailable()) {
            close.accepted = false
            window.hide()
            return
        }
        if (quitting || CloudSync.unstoredChangeCount === 0)
            return
        close.accepted = false
        if (unsavedQuestion.item)
            unsavedQuestion.item.open()
        else
            unsavedQuestion.active = true
    }

    // Anywhere in the program; through the question when writes wait.
    Shortcut {
        sequence: "Ctrl+Q"
        context: Qt.ApplicationShortcut
        onActivated: window.requestQuit()
    }

    // Quits, through the question while writes wait (shown over the window, brought back from
    // the tray for it).
    function requestQuit() {
        leaving = true
        if (!quitting && CloudSync.unstoredChangeCount > 0)
            tray.showWindow()
        window.close()
    }

    function quit() {
        quitting = true
        window.close()
    }

    // Made at the first question only: the cloud client is not needed before.
    Loader {
        id: unsavedQuestion
        active: false
        sourceComponent: QuestionDialog {
            objectName: "unsavedChangesDialog"
            title: "Quit now?"
            text: CloudSync.unsavedMessage
            textObjectName: "unsavedChangesText"
            keepText: "Keep Open"
            keepObjectName: "keepOpenButton"
            goText: "Quit Anyway"
            goObjectName: "quitAnywayButton"
            Component.onCompleted: open()
            onAccepted: window.quit()
            onRejected: window.leaving = false

            // Everything reached the cloud while the question was open: nothing is lost now.
            Connections {
                target: CloudSync
                function onUnstoredChangeCountChanged() {
                    if (CloudSync.unstoredChangeCount === 0)
                        window.quit()
                }
            }
        }
    }
}

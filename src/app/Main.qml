import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.App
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

    // Opens where it was last closed.
    WindowPlacement {
        id: placement
    }
    Component.onCompleted: placement.restore(window)

    MyApp {
        id: root
        anchors.fill: parent
    }

    // Writes the service has not confirmed and no local store keeps exist only in this process:
    // ask before they go.
    onClosing: (close) => {
        placement.save(window)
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
        onActivated: window.close()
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

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.App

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

    // Set once the person chose to quit, or nothing is left to lose.
    property bool quitting: false

    MyApp {
        id: root
        anchors.fill: parent
    }

    // Writes the service has not confirmed exist only in this process: ask before they go.
    onClosing: (close) => {
        if (quitting || CloudSync.pendingWriteCount === 0)
            return
        close.accepted = false
        unsavedQuestion.active = true
    }

    function quit() {
        quitting = true
        window.close()
    }

    Loader {
        id: unsavedQuestion
        active: false
        sourceComponent: Dialog {
            objectName: "unsavedChangesDialog"
            parent: Overlay.overlay
            anchors.centerIn: parent
            width: Math.min(parent.width - 48, 400)
            modal: true
            closePolicy: Popup.CloseOnEscape
            title: "Quit now?"
            Component.onCompleted: open()
            onClosed: unsavedQuestion.active = false

            Label {
                objectName: "unsavedChangesText"
                width: parent.width
                wrapMode: Text.WordWrap
                text: CloudSync.unsavedMessage
                Accessible.role: Accessible.StaticText
                Accessible.name: text
            }

            footer: DialogButtonBox {
                Button {
                    objectName: "keepOpenButton"
                    text: "Keep Open"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
                }
                Button {
                    objectName: "quitAnywayButton"
                    text: "Quit Anyway"
                    flat: true
                    font.capitalization: Font.MixedCase
                    Accessible.name: text
                    DialogButtonBox.buttonRole: DialogButtonBox.DestructiveRole
                    onClicked: window.quit()
                }
            }

            // Everything reached the cloud while the question was open: nothing is lost now.
            Connections {
                target: CloudSync
                function onPendingWriteCountChanged() {
                    if (CloudSync.pendingWriteCount === 0)
                        window.quit()
                }
            }
        }
    }
}

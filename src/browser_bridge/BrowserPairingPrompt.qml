import QtQuick
import QtQuick.Controls
import Ostrel.Browser
import Ostrel.Widgets

// "Connect this browser?": asked when a browser extension asks to fill logins from the open
// vault, with the code the extension's popup shows too, to compare. It tells `asked` so that
// its owner brings the window to the front (from the tray too).
QuestionDialog {
    id: prompt
    objectName: "browserPairingDialog"

    signal asked()

    readonly property BrowserPairing pairing: BrowserIntegration.pairing

    title: "Connect this browser?"
    text: "\"" + pairing.browserName + "\" asks to fill logins from this vault while it is open.\n\n"
          + "Connect it only if the browser shows the same code:\n\n" + pairing.code
    textObjectName: "browserPairingText"
    keepText: "Don't Connect"
    keepObjectName: "pairingDenyButton"
    goText: "Connect"
    goObjectName: "pairingAllowButton"

    onAccepted: pairing.allow()
    onRejected: pairing.deny()

    Connections {
        target: prompt.pairing
        function onChanged() {
            if (prompt.pairing.pending) {
                prompt.open()
                prompt.asked()
            } else {
                prompt.close()
            }
        }
    }
}

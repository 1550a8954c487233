import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.App
import Ostrel.Browser
import Ostrel.Screens
import Ostrel.Session
import Ostrel.Theme
import Ostrel.Widgets

// The application root: title, theme and the one screen stack. The screens tell what happened
// (unlocked, lock requested, logged out, reset requested or done); only here does that change
// what is shown.
Item {
    id: root
    objectName: "appRoot"

    readonly property string title: "Ostrel Password Manager Cloud"
    readonly property alias stack: stack
    readonly property alias vaultLock: vaultLock

    // Something here needs the person: the window comes to the front, from the tray too.
    signal attentionWanted()

    Material.theme: Material.Dark
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    StackView {
        id: stack
        anchors.fill: parent
        // Made by the stack from a component, so the stack owns it: when the home screen
        // replaces it, the gate and its lock screen go, with anything they still show.
        initialItem: gateComponent
    }

    readonly property bool vaultOpen: stack.currentItem !== null
                                      && stack.currentItem.objectName === "homeScreen"

    // The vault opens in place of everything the stack holds, once: a second "unlocked" (a
    // key pressed again, a verification that answers late) finds it open. At once: a screen
    // replaced through a transition stays alive, off the stack, until the stack's next change,
    // and the lock screen with the master password typed into it must go now.
    function openVault() {
        if (vaultOpen)
            return
        stack.replace(null, homeComponent, {}, StackView.Immediate)
        vaultLock.armed = true
    }

    // The home screen goes at once with everything it held (the live query, the list, dialogs,
    // cards), not after a transition that would keep them drawn: the machine may be about to
    // sleep. A gate without the splash takes its place and shows the lock screen.
    function lock() {
        vaultLock.armed = false
        if (vaultOpen)
            stack.replace(null, gateComponent, { afterLock: true }, StackView.Immediate)
    }

    // After a sign-out: a new gate, splash included, as at the start; nothing we copied stays.
    function startOver() {
        vaultLock.armed = false
        vaultLock.clearClipboard()
        stack.replace(null, gateComponent, {}, StackView.Immediate)
    }

    Component {
        id: gateComponent
        AuthWrapper {
            onUnlocked: root.openVault()
            onResetRequested: stack.push(resetComponent)
        }
    }

    Component {
        id: homeComponent
        // The open vault is made with the screen and goes with it at a lock.
        HomeScreen {
            session: VaultSession {
                breachCheck: VaultSettings.breachCheck
            }
            onLockRequested: vaultLock.lock()
            onLoggedOut: root.startOver()
        }
    }

    Component {
        id: resetComponent
        ForgotPasswordScreen {
            onBack: stack.pop()
            onResetDone: message => {
                // Shown here: it stays over the login screen after this screen is gone.
                root.showSnackbar(message, 4000)
                stack.pop(null)
            }
        }
    }

    VaultLock {
        id: vaultLock
        idleMinutes: VaultSettings.autoLockMinutes
        lockOnSessionLock: VaultSettings.lockOnSessionLock
        clipboardClearSeconds: VaultSettings.clipboardClearSeconds
        onLockRequested: root.lock()
    }

    // The browser extension reads the open vault only, and hears of its lock at once; its
    // question and its fills show here.
    Binding {
        target: BrowserIntegration
        property: "session"
        value: root.vaultOpen ? stack.currentItem.session : null
    }
    Connections {
        target: BrowserIntegration
        function onFilled(message) { root.showSnackbar(message, 3000) }
    }
    BrowserPairingPrompt {
        onAsked: root.attentionWanted()
    }

    // Shows a message that outlives the screen that asked for it.
    function showSnackbar(message, duration) {
        snackbar.duration = duration
        snackbar.show(message)
    }

    Snackbar {
        id: snackbar
        objectName: "appSnackbar"
    }
}

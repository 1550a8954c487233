import QtQuick
import Ostrel.App
import Ostrel.Screens
import Ostrel.Theme
import Ostrel.Widgets

// The gate: shows in its own place the page its state names and tells its owner what the
// lock screen did; it never navigates.
Item {
    id: gate

    readonly property alias page: pageLoader.item
    // A gate that comes back after the vault locked: no splash, no verification prompt of its
    // own (nobody may be there to answer it).
    property bool afterLock: false

    signal unlocked()
    signal resetRequested()

    AuthWrapperState {
        id: gateState
        showsSplash: !gate.afterLock
        onSignOutFailed: message => gateMessage.show("Could not sign out: " + message)
    }

    Component.onCompleted: gateState.start()

    Loader {
        id: pageLoader
        anchors.fill: parent
        sourceComponent: {
            switch (gateState.page) {
            case AuthWrapperState.Splash: return splash
            case AuthWrapperState.Waiting: return waiting
            case AuthWrapperState.Login: return login
            case AuthWrapperState.SetupLock: return setupLock
            case AuthWrapperState.UnlockLock: return unlockLock
            case AuthWrapperState.StoreFailed: return storeFailed
            }
        }
    }

    Snackbar {
        id: gateMessage
        objectName: "gateMessage"
        backgroundColor: Theme.redAccent
        duration: 6000
    }

    Component {
        id: splash
        SplashScreen {}
    }
    Component {
        id: waiting
        WaitingScreen {}
    }
    Component {
        id: login
        LoginScreen {}
    }
    Component {
        id: setupLock
        MasterLockScreen {
            isSetup: true
            onUnlocked: gate.unlocked()
        }
    }
    Component {
        id: unlockLock
        MasterLockScreen {
            isSetup: false
            verifyAtOnce: !gate.afterLock
            onUnlocked: gate.unlocked()
            onResetRequested: gate.resetRequested()
        }
    }
    Component {
        id: storeFailed
        KeyStoreFailureScreen {
            message: gateState.failure
            onRetry: gateState.retry()
            onSignOut: gateState.signOut()
        }
    }
}

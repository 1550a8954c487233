import QtQuick
import Ostrel.App
import Ostrel.Screens

// The gate: shows in its own place the page its state names; it never navigates.
Item {
    id: gate

    readonly property alias page: pageLoader.item

    AuthWrapperState {
        id: gateState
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
            }
        }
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
        MasterLockScreen { isSetup: true }
    }
    Component {
        id: unlockLock
        MasterLockScreen { isSetup: false }
    }
}

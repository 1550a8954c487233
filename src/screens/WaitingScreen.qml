import QtQuick
import QtQuick.Controls

// Shown while the gate waits for the sign-in state or the master key.
Item {
    BusyIndicator {
        anchors.centerIn: parent
        running: true
        Accessible.name: "Loading"
    }
}

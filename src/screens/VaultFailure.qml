import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Theme
import Ostrel.Widgets

// The list area when the vault's query has ended with an error: what happened and a way to try
// again, instead of a vault that looks empty.
Column {
    id: failure

    // The service's message.
    property string message

    signal retry()

    spacing: 16

    MaterialIcon {
        anchors.horizontalCenter: parent.horizontalCenter
        name: "cloud_off"
        variant: "round"
        size: 96
        color: Theme.outline
    }
    Label {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Could not read your vault"
        color: Theme.onSurface
        font.pixelSize: 18
        font.weight: Font.Medium
        Accessible.role: Accessible.Heading
        Accessible.name: text
    }
    Label {
        objectName: "vaultFailureMessage"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: failure.message
        color: Theme.onSurfaceVariant
        font.pixelSize: 14
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }
    Button {
        objectName: "tryAgainButton"
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Try Again"
        highlighted: true
        onClicked: failure.retry()
    }
}

import QtQuick
import QtQuick.Controls
import Ostrel.Theme

// A FilledTextField for a secret: hidden while `obscured`, the button that shows it at its end
// before any `moreButtons`. The owner keeps `obscured` and flips it on `revealToggled`.
FilledTextField {
    id: field

    property bool obscured: true
    // Named in the button's accessible name: "Show password", "Hide master password".
    property string secretName: "password"
    property alias revealButton: revealButton
    property alias moreButtons: moreRow.data

    signal revealToggled

    echoMode: obscured ? TextInput.Password : TextInput.Normal
    inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText

    trailing: Row {
        ToolButton {
            id: revealButton
            objectName: "visibilityToggle"
            // A click leaves the keyboard in the field being typed in.
            focusPolicy: Qt.TabFocus
            icon.source: "qrc:/icons/filled/" + (field.obscured ? "visibility" : "visibility_off")
                         + ".svg"
            icon.color: Theme.onSurfaceVariant
            onClicked: field.revealToggled()
            Accessible.name: (field.obscured ? "Show " : "Hide ") + field.secretName
        }
        Row {
            id: moreRow
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Ostrel.Theme
import Ostrel.Widgets

// What the generate button makes: characters of the chosen kinds and length, or a passphrase of
// EFF words. A view over the entry dialog's state, which keeps the last choice; "Generate" makes
// one with it at once.
Rectangle {
    id: panel
    objectName: "generatorOptions"

    required property EntryDialogState dialogState
    readonly property var options: dialogState.generatorOptions
    readonly property bool passphrase: options.kind === "passphrase"

    function set(key, value) {
        dialogState.setGeneratorOption(key, value)
    }

    implicitHeight: column.implicitHeight + 24
    radius: 12
    color: Qt.alpha(Theme.surfaceContainerHighest, 0.6)
    border.width: 1
    border.color: Theme.outlineVariant

    component Option: CheckBox {
        property string key
        checked: panel.options[key] === true
        onToggled: panel.set(key, checked)
        padding: 2
        font.pixelSize: 14
        Accessible.name: text
    }

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 12
        spacing: 4

        RowLayout {
            spacing: 8
            RadioButton {
                objectName: "generatorCharacters"
                text: "Characters"
                checked: !panel.passphrase
                onToggled: if (checked) panel.set("kind", "characters")
                Accessible.name: text
            }
            RadioButton {
                objectName: "generatorPassphrase"
                text: "Passphrase"
                checked: panel.passphrase
                onToggled: if (checked) panel.set("kind", "passphrase")
                Accessible.name: text
            }
        }

        // Characters
        RowLayout {
            visible: !panel.passphrase
            Layout.fillWidth: true
            Label {
                text: "Length " + panel.options.length
                color: Theme.onSurface
                Layout.preferredWidth: 90
                Accessible.ignored: true
            }
            Slider {
                objectName: "generatorLength"
                Layout.fillWidth: true
                from: 8
                to: 128
                stepSize: 1
                value: panel.options.length
                onMoved: panel.set("length", Math.round(value))
                Accessible.name: "Length"
            }
        }
        GridLayout {
            visible: !panel.passphrase
            columns: 2
            columnSpacing: 12
            rowSpacing: 0
            Option { objectName: "generatorLowerCase"; key: "lowerCase"; text: "Lower case (a–z)" }
            Option { objectName: "generatorCapitals"; key: "capitals"; text: "Capitals (A–Z)" }
            Option { objectName: "generatorDigits"; key: "digits"; text: "Digits (0–9)" }
            Option { objectName: "generatorSymbols"; key: "symbols"; text: "Symbols (!@#$…)" }
            Option {
                objectName: "generatorLookAlikes"
                key: "avoidLookAlikes"
                text: "No look-alikes (Il1O0o)"
            }
            Option { objectName: "generatorEverySet"; key: "everySet"; text: "One of each kind" }
        }

        // Passphrase
        RowLayout {
            visible: panel.passphrase
            Layout.fillWidth: true
            Label {
                text: "Words " + panel.options.words
                color: Theme.onSurface
                Layout.preferredWidth: 90
                Accessible.ignored: true
            }
            Slider {
                objectName: "generatorWords"
                Layout.fillWidth: true
                from: 3
                to: 12
                stepSize: 1
                snapMode: Slider.SnapAlways
                value: panel.options.words
                onMoved: panel.set("words", Math.round(value))
                Accessible.name: "Words"
            }
        }
        RowLayout {
            visible: panel.passphrase
            spacing: 12
            Label {
                text: "Separator"
                color: Theme.onSurface
                Accessible.ignored: true
            }
            TextField {
                objectName: "generatorSeparator"
                Layout.preferredWidth: 56
                maximumLength: 3
                text: panel.options.separator
                horizontalAlignment: TextInput.AlignHCenter
                onTextEdited: panel.set("separator", text)
                Accessible.name: "Separator"
            }
            Option { objectName: "generatorCapitalise"; key: "capitalise"; text: "Capitals" }
            Option { objectName: "generatorAddDigit"; key: "addDigit"; text: "A digit" }
        }

        RowLayout {
            Layout.fillWidth: true
            Label {
                objectName: "generatorBits"
                Layout.fillWidth: true
                text: "About " + panel.dialogState.generatorBits + " bits"
                color: Theme.onSurfaceVariant
                font.pixelSize: 13
            }
            Button {
                objectName: "generatorDefaults"
                flat: true
                text: "Defaults"
                font.capitalization: Font.MixedCase
                onClicked: panel.dialogState.resetGeneratorOptions()
                Accessible.name: "Generator defaults"
            }
            Button {
                objectName: "generatorGenerate"
                text: "Generate"
                font.capitalization: Font.MixedCase
                onClicked: panel.dialogState.generatePassword()
                Accessible.name: "Generate with these options"
            }
        }
    }
}

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import QtQuick.Shapes
import Ostrel.Theme
import Ostrel.Widgets

// One vault entry as an expandable card: closed, the initial, site name and e-mail; open, the
// details, the masked password with reveal and copy, the one-time code with its countdown and
// copy, the notes, and Edit / Remove, which only ask the home screen. A view over PasswordCardState, which reads `entry` anew on every change.
Item {
    id: card
    objectName: "passwordCard"

    // The entry's document form (PasswordEntry::toMap()).
    property alias entry: cardState.entry
    // Its one-time code secret (an otpauth:// URI); empty without one.
    property alias oneTimeCode: cardState.oneTimeCode
    // Closed at first; the header row opens and closes it.
    property bool expanded: false
    // The password's health marks, as the home screen knows them.
    property bool weak: false
    property int reusedIn: 0
    property int breaches: -1

    readonly property alias cardState: cardState
    readonly property alias copySnackbar: copySnackbar

    // Whether "Type" is offered: auto-type works here.
    property bool canType: false
    // The entry's earlier passwords, newest first: maps of "password" and "replacedAt".
    property var passwordHistory: []

    // Edit or remove this entry, or type it into the window before ours; the card does nothing
    // else on these presses.
    signal edit()
    signal typeRequested()
    // An arrow key on the card: the owner moves the keyboard to the card `step` away.
    signal moveRequested(int step)

    // Gives the card the keyboard: Enter opens or closes it, Ctrl+C copies its password,
    // Ctrl+B its e-mail or nickname.
    function takeFocus() {
        header.forceActiveFocus(Qt.TabFocusReason)
    }
    // "delete" is a reserved word in QML, so the signal cannot carry that name.
    signal deleteRequested()

    implicitWidth: 400
    implicitHeight: panel.height

    PasswordCardState {
        id: cardState
        // The code is made and kept current only while it can be seen.
        codeShown: card.expanded
        onShowSnackbar: message => copySnackbar.show(message)
    }

    Snackbar {
        id: copySnackbar
        objectName: "copySnackbar"
        floating: true
        radius: 10
        backgroundColor: Theme.teal700
        duration: 1000
    }

    // Icon in grey, "Label: " in grey bold, the value plain and cut where it does not fit.
    component DetailRow: RowLayout {
        id: row

        property string iconName
        property string label
        property string value

        spacing: 0
        Accessible.role: Accessible.StaticText
        Accessible.name: label + ": " + value

        MaterialIcon {
            Layout.rightMargin: 10
            name: row.iconName
            size: 18
            color: Theme.onSurfaceVariant
        }

        Label {
            objectName: "detailLabel"
            text: row.label + ": "
            textFormat: Text.PlainText
            color: Theme.onSurfaceVariant
            font.pixelSize: 14
            font.weight: Font.Bold
            Accessible.ignored: true
        }

        Label {
            objectName: "detailValue"
            Layout.fillWidth: true
            text: row.value
            textFormat: Text.PlainText
            color: Theme.onSurface
            font.pixelSize: 14
            elide: Text.ElideRight
            maximumLineCount: 1
            Accessible.ignored: true
        }
    }

    // A faint ring while the control has keyboard focus.
    component FocusRing: Rectangle {
        property Item control
        anchors.fill: parent
        color: "transparent"
        radius: 8
        border.width: 2
        border.color: Theme.primary
        visible: control ? control.visualFocus : false
    }

    // The raised card's shadow in closed form: no offscreen copy of every card on screen.
    BoxShadow {
        anchors.fill: panel
        radius: panel.radius
        verticalOffset: 2
        blur: 6
        color: "#4d000000"
    }
    Rectangle {
        id: panel
        objectName: "cardPanel"
        width: card.width
        height: content.implicitHeight
        radius: 16
        color: Theme.surfaceContainerLow
        border.width: 1
        border.color: Qt.alpha(Theme.outlineVariant, 0.6)
    }

    ColumnLayout {
        id: content
        anchors.fill: panel
        spacing: 0

        // From the header or any button of the card.
        Keys.onPressed: event => {
            if (event.matches(StandardKey.Copy)) {
                cardState.copyToClipboard(cardState.password)
                event.accepted = true
            } else if (event.key === Qt.Key_B && event.modifiers === Qt.ControlModifier) {
                cardState.copyLogin()
                event.accepted = true
            }
        }

        AbstractButton {
            id: header
            objectName: "cardHeader"
            Layout.fillWidth: true
            padding: 16
            text: cardState.siteName
            onClicked: card.expanded = !card.expanded
            Keys.onReturnPressed: header.clicked()
            Keys.onEnterPressed: header.clicked()
            Keys.onUpPressed: card.moveRequested(-1)
            Keys.onDownPressed: card.moveRequested(1)
            // Qt 6.4 leaves assistive technology's press unhandled on controls: click.
            Accessible.onPressAction: header.clicked()
            Accessible.name: cardState.siteName !== "" ? cardState.siteName : "Unnamed entry"
            Accessible.description: healthMarks.summary === "" ? cardState.email
                                    : cardState.email + ". " + healthMarks.summary

            background: Rectangle {
                radius: panel.radius
                color: header.down ? Qt.alpha(Theme.onSurface, 0.1)
                                   : header.hovered ? Qt.alpha(Theme.onSurface, 0.04) : "transparent"

                FocusRing {
                    control: header
                    radius: panel.radius
                }
            }

            contentItem: RowLayout {
                spacing: 14

                // A rounded square with a diagonal primary-to-secondary gradient.
                Item {
                    id: avatar
                    objectName: "avatar"
                    implicitWidth: 48
                    implicitHeight: 48

                    GradientBox {
                        anchors.fill: parent
                        radius: 12
                        startColor: Theme.primary
                        endColor: Theme.secondary
                    }

                    Label {
                        objectName: "avatarInitial"
                        anchors.centerIn: parent
                        text: cardState.initial
                        textFormat: Text.PlainText
                        color: "white"
                        font.pixelSize: 22
                        font.weight: Font.Bold
                        Accessible.ignored: true
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 2

                    Label {
                        objectName: "cardTitle"
                        Layout.fillWidth: true
                        text: cardState.siteName
                        textFormat: Text.PlainText
                        color: Theme.onSurface
                        font.pixelSize: 18
                        font.weight: Font.ExtraBold
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }

                    Label {
                        objectName: "cardSubtitle"
                        Layout.fillWidth: true
                        text: cardState.email
                        textFormat: Text.PlainText
                        color: Theme.onSurfaceVariant
                        font.pixelSize: 13
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }

                    HealthMarks {
                        id: healthMarks
                        Layout.fillWidth: true
                        Layout.topMargin: visible ? 4 : 0
                        weak: card.weak
                        reusedIn: card.reusedIn
                        breaches: card.breaches
                    }
                }

                MaterialIcon {
                    objectName: "otpBadge"
                    visible: cardState.isOtpEnabled
                    name: "verified_user"
                    size: 20
                    color: Theme.teal
                }

                // The same arrow whether the card is open or closed.
                MaterialIcon {
                    objectName: "expandIcon"
                    Layout.leftMargin: cardState.isOtpEnabled ? -6 : 0
                    name: "expand_more"
                    color: Theme.onSurfaceVariant
                }
            }
        }

        ColumnLayout {
            id: body
            objectName: "cardBody"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 8
            visible: card.expanded
            spacing: 12

            Rectangle {
                objectName: "cardDivider"
                Layout.fillWidth: true
                implicitHeight: 1
                color: Theme.outlineVariant
            }

            Repeater {
                model: cardState.detailRows

                DetailRow {
                    objectName: "detailRow"
                    Layout.fillWidth: true
                    iconName: modelData.icon
                    label: modelData.label
                    value: modelData.value
                }
            }

            Rectangle {
                id: passwordBox
                objectName: "passwordBox"
                Layout.fillWidth: true
                implicitHeight: passwordColumn.implicitHeight + 20
                radius: 12
                color: Qt.alpha(Theme.primaryContainer, 0.35)
                border.width: 1
                border.color: Qt.alpha(Theme.primaryContainer, 0.8)

                ColumnLayout {
                    id: passwordColumn
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 4
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 0

                    Label {
                        objectName: "passwordCaption"
                        text: "MASTER PASSWORD"
                        color: Theme.onSurfaceVariant
                        font.pixelSize: 11
                        font.weight: Font.Bold
                        font.letterSpacing: 1.5
                        Accessible.ignored: true
                    }

                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        Label {
                            id: passwordText
                            objectName: "passwordText"
                            Layout.fillWidth: true
                            text: cardState.shownPassword
                            textFormat: Text.PlainText
                            wrapMode: Text.WrapAnywhere
                            color: Theme.onSurface
                            font.family: cardState.monospaceFamily
                            font.pixelSize: 16
                            font.weight: Font.Bold
                            font.letterSpacing: 2
                            Accessible.role: Accessible.StaticText
                            // The password reaches assistive technology only once revealed.
                            Accessible.name: cardState.isMasked ? "Password, hidden"
                                                                : "Password: " + cardState.password
                        }

                        ToolButton {
                            id: revealButton
                            Accessible.onPressAction: revealButton.clicked()
                            objectName: "revealButton"
                            icon.source: "qrc:/icons/filled/"
                                         + (cardState.isMasked ? "visibility" : "visibility_off")
                                         + ".svg"
                            icon.color: Theme.onSurfaceVariant
                            onClicked: cardState.toggleMasked()
                            Accessible.name: cardState.isMasked ? "Show password" : "Hide password"
                        }

                        ToolButton {
                            id: copyButton
                            Accessible.onPressAction: copyButton.clicked()
                            objectName: "copyButton"
                            icon.source: "qrc:/icons/round/content_copy.svg"
                            icon.color: Theme.primary
                            // Always the stored password, masked or not.
                            onClicked: cardState.copyToClipboard(cardState.password)
                            Accessible.name: "Copy password"
                        }
                    }
                }
            }

            Rectangle {
                id: codeBox
                objectName: "codeBox"
                Layout.fillWidth: true
                visible: cardState.hasCode
                implicitHeight: codeRow.implicitHeight + 20
                radius: 12
                color: Qt.alpha(Theme.tertiaryContainer, 0.35)
                border.width: 1
                border.color: Qt.alpha(Theme.tertiaryContainer, 0.8)

                RowLayout {
                    id: codeRow
                    anchors.fill: parent
                    anchors.leftMargin: 14
                    anchors.rightMargin: 4
                    anchors.topMargin: 10
                    anchors.bottomMargin: 10
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 0

                        Label {
                            objectName: "codeCaption"
                            text: "ONE-TIME CODE"
                            color: Theme.onSurfaceVariant
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            font.letterSpacing: 1.5
                            Accessible.ignored: true
                        }

                        Label {
                            id: codeText
                            objectName: "codeText"
                            Layout.fillWidth: true
                            text: cardState.code
                            textFormat: Text.PlainText
                            color: Theme.onSurface
                            font.family: cardState.monospaceFamily
                            font.pixelSize: 22
                            font.weight: Font.Bold
                            font.letterSpacing: 2
                            Accessible.role: Accessible.StaticText
                            Accessible.name: "One-time code: " + cardState.code + ", "
                                             + cardState.codeRemaining
                                             + (cardState.codeRemaining === 1 ? " second left"
                                                                              : " seconds left")
                        }
                    }

                    // The seconds left, as a ring that empties and as a number in it.
                    Item {
                        id: countdown
                        objectName: "codeCountdown"
                        implicitWidth: 36
                        implicitHeight: 36
                        readonly property real fraction: cardState.codePeriod > 0
                                                         ? cardState.codeRemaining / cardState.codePeriod : 0
                        readonly property color ringColor: cardState.codeRemaining <= 5
                                                           ? Theme.red700 : Theme.teal
                        Accessible.ignored: true

                        Shape {
                            anchors.fill: parent
                            // Smooth edges: the shape itself draws without antialiasing.
                            layer.enabled: true
                            layer.samples: 4
                            ShapePath {
                                strokeColor: Qt.alpha(Theme.onSurfaceVariant, 0.2)
                                strokeWidth: 3
                                fillColor: "transparent"
                                PathAngleArc {
                                    centerX: 18; centerY: 18; radiusX: 16; radiusY: 16
                                    startAngle: 0; sweepAngle: 360
                                }
                            }
                            ShapePath {
                                strokeColor: countdown.ringColor
                                strokeWidth: 3
                                fillColor: "transparent"
                                capStyle: ShapePath.RoundCap
                                PathAngleArc {
                                    centerX: 18; centerY: 18; radiusX: 16; radiusY: 16
                                    startAngle: -90; sweepAngle: 360 * countdown.fraction
                                }
                            }
                        }

                        Label {
                            objectName: "codeSeconds"
                            anchors.centerIn: parent
                            text: cardState.codeRemaining
                            color: countdown.ringColor
                            font.pixelSize: 12
                            font.weight: Font.Bold
                            Accessible.ignored: true
                        }
                    }

                    ToolButton {
                        id: codeCopyButton
                        Accessible.onPressAction: codeCopyButton.clicked()
                        objectName: "codeCopyButton"
                        icon.source: "qrc:/icons/round/content_copy.svg"
                        icon.color: Theme.primary
                        onClicked: cardState.copyCode()
                        Accessible.name: "Copy one-time code"
                    }
                }
            }

            Rectangle {
                id: notesPanel
                objectName: "notesPanel"
                Layout.fillWidth: true
                visible: cardState.additionalDetails !== ""
                implicitHeight: notesColumn.implicitHeight + 24
                radius: 12
                color: Qt.alpha(Theme.secondaryContainer, 0.45)

                ColumnLayout {
                    id: notesColumn
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 6

                    RowLayout {
                        spacing: 6

                        MaterialIcon {
                            name: "notes"
                            size: 16
                            color: Theme.secondary
                        }

                        Label {
                            objectName: "notesCaption"
                            text: "ADDITIONAL NOTES"
                            color: Theme.secondary
                            font.pixelSize: 11
                            font.weight: Font.Bold
                            font.letterSpacing: 1.2
                            Accessible.ignored: true
                        }
                    }

                    Label {
                        objectName: "notesText"
                        Layout.fillWidth: true
                        text: cardState.additionalDetails
                        textFormat: Text.PlainText
                        wrapMode: Text.Wrap
                        color: Theme.onSurface
                        font.pixelSize: 14
                        Accessible.role: Accessible.StaticText
                        Accessible.name: "Additional notes: " + text
                    }
                }
            }

            // The passwords this entry had before, each hidden until revealed, copied as the
            // password is.
            ColumnLayout {
                objectName: "passwordHistory"
                Layout.fillWidth: true
                visible: card.passwordHistory.length > 0
                spacing: 2

                Label {
                    objectName: "historyCaption"
                    text: "PASSWORD HISTORY"
                    color: Theme.secondary
                    font.pixelSize: 11
                    font.weight: Font.Bold
                    font.letterSpacing: 1.2
                    Accessible.role: Accessible.Heading
                    Accessible.name: "Password history"
                }

                Repeater {
                    model: card.passwordHistory
                    delegate: RowLayout {
                        id: change
                        objectName: "historyRow"
                        required property var modelData
                        property bool revealed: false
                        // Also names each row's buttons apart for a screen reader.
                        readonly property string replacedOn:
                            modelData.replacedAt.toLocaleDateString(Qt.locale(), Locale.ShortFormat)
                        Layout.fillWidth: true
                        spacing: 4

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0
                            Label {
                                objectName: "historyPassword"
                                Layout.fillWidth: true
                                text: change.revealed ? change.modelData.password : cardState.mask
                                font.family: cardState.monospaceFamily
                                color: Theme.onSurface
                                elide: Text.ElideRight
                                Accessible.ignored: !change.revealed
                            }
                            Label {
                                text: "Replaced " + change.replacedOn
                                color: Theme.onSurfaceVariant
                                font.pixelSize: 12
                            }
                            // Another device's version kept beside an edit made here.
                            Label {
                                objectName: "historyOtherFields"
                                Layout.fillWidth: true
                                visible: (change.modelData.otherFields || "") !== ""
                                text: "From another device, with " + change.modelData.otherFields
                                color: Theme.onSurfaceVariant
                                font.pixelSize: 12
                                wrapMode: Text.Wrap
                                maximumLineCount: 3
                                elide: Text.ElideRight
                            }
                        }
                        ToolButton {
                            objectName: "historyRevealButton"
                            icon.source: change.revealed ? "qrc:/icons/filled/visibility_off.svg"
                                                         : "qrc:/icons/filled/visibility.svg"
                            icon.color: Theme.onSurfaceVariant
                            Accessible.role: Accessible.Button
                            Accessible.name: (change.revealed ? "Hide password replaced "
                                                              : "Show password replaced ")
                                             + change.replacedOn
                            onClicked: change.revealed = !change.revealed
                        }
                        ToolButton {
                            objectName: "historyCopyButton"
                            icon.source: "qrc:/icons/round/content_copy.svg"
                            icon.color: Theme.primary
                            Accessible.role: Accessible.Button
                            Accessible.name: "Copy password replaced " + change.replacedOn
                            onClicked: cardState.copyToClipboard(change.modelData.password)
                        }
                    }
                }
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 4

                Item { Layout.fillWidth: true }

                Button {
                    id: typeButton
                    Accessible.onPressAction: typeButton.clicked()
                    objectName: "typeButton"
                    visible: card.canType
                    flat: true
                    text: "Type"
                    font.capitalization: Font.MixedCase
                    font.weight: Font.Bold
                    icon.source: "qrc:/icons/filled/keyboard.svg"
                    Material.foreground: Theme.teal
                    onClicked: card.typeRequested()
                    Accessible.name: "Type into the previous window"
                    ToolTip.visible: hovered
                    ToolTip.text: "Type the e-mail and password into the window you were in"
                    ToolTip.delay: 600
                }

                Button {
                    id: editButton
                    Accessible.onPressAction: editButton.clicked()
                    objectName: "editButton"
                    flat: true
                    text: "Edit"
                    font.capitalization: Font.MixedCase
                    font.weight: Font.Bold
                    icon.source: "qrc:/icons/filled/edit_note.svg"
                    Material.foreground: Theme.blue700
                    onClicked: card.edit()
                    Accessible.name: text
                }

                Button {
                    id: removeButton
                    Accessible.onPressAction: removeButton.clicked()
                    objectName: "removeButton"
                    flat: true
                    text: "Remove"
                    font.capitalization: Font.MixedCase
                    font.weight: Font.Bold
                    icon.source: "qrc:/icons/outlined/delete_sweep.svg"
                    Material.foreground: Theme.red700
                    onClicked: card.deleteRequested()
                    Accessible.name: text
                }
            }
        }
    }
}

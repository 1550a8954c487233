import QtQuick
import QtQuick.Controls
import Ostrel.Theme

// The small marks of a card's password: weak, reused, found in breaches. Takes no room when
// there is nothing to mark.
Flow {
    id: marks
    objectName: "healthMarks"

    property bool weak: false
    // Entries sharing this password, this one included; 0 when none does.
    property int reusedIn: 0
    // Times found in known breaches; 0 or less marks nothing.
    property int breaches: -1

    // The marks shown, as one text for the card's accessible description.
    readonly property string summary: [breachMark, weakMark, reusedMark]
                                      .filter(mark => mark.visible).map(mark => mark.text).join(", ")

    spacing: 6
    visible: weak || reusedIn > 1 || breaches > 0

    component Mark: Rectangle {
        id: mark
        property string iconName
        property string text
        property color tint

        implicitWidth: markRow.implicitWidth + 12
        implicitHeight: 22
        radius: 11
        color: Qt.alpha(tint, 0.14)
        Accessible.role: Accessible.StaticText
        Accessible.name: text

        Row {
            id: markRow
            anchors.centerIn: parent
            spacing: 4
            MaterialIcon {
                anchors.verticalCenter: parent.verticalCenter
                name: mark.iconName
                variant: "round"
                size: 14
                color: mark.tint
            }
            Label {
                objectName: "healthMarkText"
                anchors.verticalCenter: parent.verticalCenter
                text: mark.text
                color: mark.tint
                font.pixelSize: 11
                font.weight: Font.Bold
                Accessible.ignored: true
            }
        }
    }

    Mark {
        id: breachMark
        objectName: "breachMark"
        visible: marks.breaches > 0
        iconName: "gpp_bad"
        tint: Theme.red700
        text: marks.breaches === 1 ? "Found in 1 breach" : "Found in " + marks.breaches + " breaches"
    }
    Mark {
        id: weakMark
        objectName: "weakMark"
        visible: marks.weak
        iconName: "warning_amber"
        tint: Theme.darkOrange
        text: "Weak password"
    }
    Mark {
        id: reusedMark
        objectName: "reusedMark"
        visible: marks.reusedIn > 1
        iconName: "repeat"
        tint: Theme.blue700
        text: "Reused in " + marks.reusedIn + " entries"
    }
}

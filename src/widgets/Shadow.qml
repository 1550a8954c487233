import QtQuick

// What the shadows share: how far they fade, where they fall and their colour.
Item {
    // Distance over which the shadow fades out, as with the usual drop shadow radius.
    property real blur: 8
    property real horizontalOffset: 0
    property real verticalOffset: 0
    property color color: "#66000000"

    // The gaussian's deviation: it has all but faded three deviations out.
    readonly property real sigma: Math.max(blur / 3, 0.5)
}

import QtQuick

// A rounded rectangle filled with a diagonal two-colour gradient, top left to bottom right.
// One precompiled shader draws it with no mask and no offscreen layer, so it is cheap enough
// to sit in every row of a list. Each corner can have its own radius.
ShaderEffect {
    property color startColor: "black"
    property color endColor: "white"
    property real radius: 0
    property real topLeftRadius: radius
    property real topRightRadius: radius
    property real bottomRightRadius: radius
    property real bottomLeftRadius: radius

    readonly property vector2d boxSize: Qt.vector2d(width, height)
    readonly property vector4d radii: Qt.vector4d(topLeftRadius, topRightRadius,
                                                  bottomRightRadius, bottomLeftRadius)

    fragmentShader: Qt.resolvedUrl("shaders/gradient_box.frag.qsb")
}

import QtQuick

// The soft shadow, or glow, of a rounded rectangle. Fill it over the box and put it beneath
// the box; the shadow reaches outside these bounds by itself. It is computed in closed form by
// a precompiled shader: the box is never rendered offscreen to be blurred.
Shadow {
    id: shadow

    // Corner radius of the box.
    property real radius: 0
    // Grows the box (or shrinks it, below zero) before it is blurred.
    property real spread: 0

    ShaderEffect {
        readonly property real sigma: shadow.sigma
        readonly property vector2d halfBox: Qt.vector2d(Math.max(shadow.width / 2 + shadow.spread, 0),
                                                        Math.max(shadow.height / 2 + shadow.spread, 0))
        readonly property real cornerRadius: Math.max(shadow.radius + shadow.spread, 0)
        readonly property vector2d extent: Qt.vector2d(halfBox.x + 3 * sigma, halfBox.y + 3 * sigma)
        readonly property color color: shadow.color

        x: shadow.width / 2 + shadow.horizontalOffset - extent.x
        y: shadow.height / 2 + shadow.verticalOffset - extent.y
        width: 2 * extent.x
        height: 2 * extent.y
        fragmentShader: Qt.resolvedUrl("shaders/box_shadow.frag.qsb")
    }
}

import QtQuick

// A soft shadow of any item's shape (its alpha), such as a text. Fill it over the source and
// put it beneath as a sibling. The two blur passes are precompiled shaders whose results stay
// in textures: they run again only when the source changes, so an animation above them (a
// fade) only composites a finished texture.
Shadow {
    id: shadow

    property Item source

    // Room around the source for the blur to spread into.
    readonly property int padding: Math.ceil(3 * sigma)
    // Twelve taps a side cover three deviations; a wide blur takes them further apart.
    readonly property real tapSpacing: Math.max(1, 3 * sigma / 12)

    ShaderEffectSource {
        id: sourceTexture
        sourceItem: shadow.source
        sourceRect: Qt.rect(-shadow.padding, -shadow.padding, shadow.width + 2 * shadow.padding,
                            shadow.height + 2 * shadow.padding)
        visible: false
    }

    ShaderEffect {
        id: horizontalPass
        width: sourceTexture.sourceRect.width
        height: sourceTexture.sourceRect.height
        readonly property var source: sourceTexture
        readonly property vector2d delta: Qt.vector2d(shadow.tapSpacing / width, 0)
        readonly property real sigma: shadow.sigma / shadow.tapSpacing
        readonly property color color: "white"
        fragmentShader: Qt.resolvedUrl("shaders/alpha_blur.frag.qsb")
    }

    ShaderEffectSource {
        id: horizontalTexture
        sourceItem: horizontalPass
        hideSource: true
        visible: false
    }

    ShaderEffect {
        x: shadow.horizontalOffset - shadow.padding
        y: shadow.verticalOffset - shadow.padding
        width: horizontalPass.width
        height: horizontalPass.height
        readonly property var source: horizontalTexture
        readonly property vector2d delta: Qt.vector2d(0, shadow.tapSpacing / height)
        readonly property real sigma: shadow.sigma / shadow.tapSpacing
        readonly property color color: shadow.color
        fragmentShader: Qt.resolvedUrl("shaders/alpha_blur.frag.qsb")
        // Kept as a texture, so a fade over it does not blur again every frame.
        layer.enabled: true
    }
}

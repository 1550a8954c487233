#version 440

// A diagonal two-colour gradient (top left corner to bottom right corner) inside a rounded
// rectangle whose corners each have their own radius. The edge is antialiased from its
// distance, so no mask texture is needed.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 boxSize;
    vec4 radii; // top left, top right, bottom right, bottom left
    vec4 startColor;
    vec4 endColor;
};

void main()
{
    vec2 p = qt_TexCoord0 * boxSize;
    // Lines of one colour run at 45 degrees whatever the box's shape, so a wide banner shades
    // the way a square avatar does.
    float t = clamp((p.x + p.y) / max(boxSize.x + boxSize.y, 1.0), 0.0, 1.0);

    vec2 halfSize = boxSize * 0.5;
    vec2 q = p - halfSize;
    float r = q.x < 0.0 ? (q.y < 0.0 ? radii.x : radii.w) : (q.y < 0.0 ? radii.y : radii.z);
    r = min(r, min(halfSize.x, halfSize.y));
    vec2 d = abs(q) - halfSize + r;
    float edge = min(max(d.x, d.y), 0.0) + length(max(d, 0.0)) - r;
    float coverage = clamp(0.5 - edge, 0.0, 1.0);

    // The colours arrive premultiplied, so mixing them and scaling by coverage stays correct.
    fragColor = mix(startColor, endColor, t) * (coverage * qt_Opacity);
}

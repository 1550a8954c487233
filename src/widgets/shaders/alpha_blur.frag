#version 440

// One direction of a separable gaussian blur of the source's alpha, tinted with `color`.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 delta;  // one tap along the blur, in texture coordinates
    float sigma; // in taps
    vec4 color;
};
layout(binding = 1) uniform sampler2D source;

const int Taps = 12; // on each side of the centre

void main()
{
    float sum = texture(source, qt_TexCoord0).a;
    float total = 1.0;
    for (int i = 1; i <= Taps; ++i) {
        float w = exp(-0.5 * float(i * i) / (sigma * sigma));
        vec2 offset = delta * float(i);
        sum += w * (texture(source, qt_TexCoord0 + offset).a +
                    texture(source, qt_TexCoord0 - offset).a);
        total += 2.0 * w;
    }
    fragColor = color * (sum / total * qt_Opacity);
}

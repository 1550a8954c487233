#version 440

// The shadow of a rounded rectangle blurred by a gaussian, evaluated in closed form: across
// each row the blurred box is a difference of two error functions, and a few rows weighted by
// the gaussian integrate it down the column. Nothing is rendered offscreen.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 extent;    // half the size of this effect
    vec2 halfBox;   // half the size of the box casting the shadow, centred in the effect
    float cornerRadius;
    float sigma;
    vec4 color;
};

// Abramowitz and Stegun 7.1.27: within 5e-4 everywhere, plenty for an 8-bit alpha.
vec2 erfApprox(vec2 x)
{
    vec2 s = sign(x);
    vec2 a = abs(x);
    vec2 d = 1.0 + (0.278393 + (0.230389 + (0.000972 + 0.078108 * a) * a) * a) * a;
    d *= d;
    return s - s / (d * d);
}

// Share of the row `y` (from the box's centre) of the box, blurred horizontally, at `x`.
float blurredRow(float x, float y)
{
    float r = min(cornerRadius, min(halfBox.x, halfBox.y));
    float intoCorner = min(halfBox.y - r - abs(y), 0.0);
    float halfWidth = halfBox.x - r + sqrt(max(0.0, r * r - intoCorner * intoCorner));
    vec2 ends = erfApprox((x + vec2(-halfWidth, halfWidth)) * (0.70710678 / sigma));
    return 0.5 * (ends.y - ends.x);
}

const int Rows = 4;

void main()
{
    vec2 p = (qt_TexCoord0 * 2.0 - 1.0) * extent;

    // Only the rows within three deviations of p and inside the box contribute.
    float first = clamp(-3.0 * sigma, p.y - halfBox.y, p.y + halfBox.y);
    float last = clamp(3.0 * sigma, p.y - halfBox.y, p.y + halfBox.y);
    float rowStep = (last - first) / float(Rows);
    float y = first + 0.5 * rowStep;
    float shade = 0.0;
    for (int i = 0; i < Rows; ++i) {
        shade += blurredRow(p.x, p.y - y) * exp(-0.5 * y * y / (sigma * sigma));
        y += rowStep;
    }
    shade *= rowStep / (2.50662827 * sigma);

    fragColor = color * (clamp(shade, 0.0, 1.0) * qt_Opacity);
}

#pragma once

#include <array>
#include <cstdint>

// The HCT colour space of Material 3 (hue and chroma from CAM16, tone = L*), computed the way
// material-color-utilities 0.3.0 computes it, so that our colours equal the reference ones to
// the bit. Every expression keeps the reference's order of operations for that reason.
namespace m3 {

using Argb = std::uint32_t;

constexpr int redFromArgb(Argb argb)
{
    return int(argb >> 16 & 0xff);
}
constexpr int greenFromArgb(Argb argb)
{
    return int(argb >> 8 & 0xff);
}
constexpr int blueFromArgb(Argb argb)
{
    return int(argb & 0xff);
}
constexpr Argb argbFromRgb(int red, int green, int blue)
{
    return 0xff000000u | Argb(red & 0xff) << 16 | Argb(green & 0xff) << 8 | Argb(blue & 0xff);
}

// An sRGB component 0..255 to linear RGB 0..100, and back (rounded and clamped to 0..255).
double linearized(double rgbComponent);
int delinearized(double rgbComponent);
Argb argbFromLinrgb(const std::array<double, 3> &linrgb);

// L* (tone) and the relative luminance Y (0..100) it stands for.
double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(Argb argb);
// The grey of that tone.
Argb argbFromLstar(double lstar);

// JavaScript's Math.round (halves go up), which the reference uses for its thresholds.
double jsRound(double value);
double sanitizeDegrees(double degrees);

// The standard viewing conditions of sRGB in a dim room (the reference's DEFAULT).
struct ViewingConditions
{
    double n, aw, nbb, ncb, c, nc;
    std::array<double, 3> rgbD;
    double fl, fLRoot, z;

    static const ViewingConditions &standard();
};

// A colour in CAM16, seen in the standard viewing conditions.
struct Cam16
{
    double hue, chroma, j, q, m, s, jstar, astar, bstar;

    static Cam16 fromArgb(Argb argb);
    static Cam16 fromJch(double j, double chroma, double hue);
    Argb toArgb() const;
};

class Hct
{
public:
    // The sRGB colour nearest to the request: same hue and tone, chroma as close as sRGB allows.
    static Hct from(double hue, double chroma, double tone);
    static Hct fromArgb(Argb argb);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    double tone() const { return m_tone; }
    Argb toArgb() const { return m_argb; }

private:
    explicit Hct(Argb argb);

    Argb m_argb;
    double m_hue;
    double m_chroma;
    double m_tone;
};

// The sRGB colour Hct::from() picks, without measuring it back.
Argb solveToArgb(double hue, double chroma, double tone);

} // namespace m3

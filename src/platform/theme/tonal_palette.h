#pragma once

#include "platform/theme/hct.h"

namespace m3 {

// All tones of one hue and chroma. Tones where sRGB cannot reach the chroma get less of it.
class TonalPalette
{
public:
    static TonalPalette fromHueAndChroma(double hue, double chroma);

    double hue() const { return m_hue; }
    double chroma() const { return m_chroma; }
    // The colour nearest to the palette's hue and chroma whose tone is nearest to 50.
    const Hct &keyColor() const { return m_keyColor; }

    Argb tone(double tone) const { return solveToArgb(m_hue, m_chroma, tone); }
    Hct hct(double tone) const { return Hct::from(m_hue, m_chroma, tone); }

private:
    TonalPalette(double hue, double chroma, const Hct &keyColor)
        : m_hue(hue), m_chroma(chroma), m_keyColor(keyColor)
    {
    }

    double m_hue;
    double m_chroma;
    Hct m_keyColor;
};

} // namespace m3

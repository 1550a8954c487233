/*
 * Searches for a palette's key colour once, when the palette is made; tone() and hct() work from
 * hue and chroma alone and never use the result.
 */
#include "platform/theme/tonal_palette.h"

#include <cmath>
#include <map>

namespace m3 {
namespace {

// Binary search over integer tones, as the reference does: the tone nearest 50 whose
// greatest reachable chroma is (nearly) the requested one.
Hct findKeyColor(double hue, double requestedChroma)
{
    constexpr int pivotTone = 50;
    constexpr int toneStepSize = 1;
    constexpr double epsilon = 0.01;
    constexpr double maxChromaValue = 200.0;

    std::map<int, double> chromaCache;
    const auto maxChroma = [&](int tone) {
        auto it = chromaCache.find(tone);
        if (it == chromaCache.end()) {
            // A chroma of 200 is beyond what sRGB can show, so the colour that comes back carries
            // the greatest chroma reachable at this tone.
            it = chromaCache.emplace(tone, Hct::from(hue, maxChromaValue, tone).chroma()).first;
        }
        return it->second;
    };

    int lowerTone = 0;
    int upperTone = 100;
    while (lowerTone < upperTone) {
        const int midTone = (lowerTone + upperTone) / 2;
        const bool isAscending = maxChroma(midTone) < maxChroma(midTone + toneStepSize);
        const bool sufficientChroma = maxChroma(midTone) >= requestedChroma - epsilon;
        if (sufficientChroma) {
            if (std::abs(lowerTone - pivotTone) < std::abs(upperTone - pivotTone)) {
                upperTone = midTone;
            } else {
                // With neighbouring bounds such as 49 and 50, midTone rounds down to 49. Assigning
                // it to lowerTone would change nothing and the loop would never end, so the search
                // stops here.
                if (lowerTone == midTone) {
                    return Hct::from(hue, requestedChroma, lowerTone);
                }
                lowerTone = midTone;
            }
        } else if (isAscending) {
            lowerTone = midTone + toneStepSize;
        } else {
            upperTone = midTone;
        }
    }
    return Hct::from(hue, requestedChroma, lowerTone);
}

} // namespace

TonalPalette TonalPalette::fromHueAndChroma(double hue, double chroma)
{
    return TonalPalette(hue, chroma, findKeyColor(hue, chroma));
}

} // namespace m3

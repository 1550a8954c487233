/*
 * Turns a seed colour into named colour roles for a light or dark theme. tonalSpotScheme() builds
 * six tonal palettes and walks the kRoles table; for each row toneOf() picks a tone between 0 and
 * 100, which the row's palette turns into a colour. toneOf() starts from the row's own tone and
 * moves it until it contrasts enough with the role's background, whose tone it finds by calling
 * itself. The contrast level, from -1 to 1, sets how much is enough. The table, the Role
 * enumerators and the names given to callers share one order.
 */
#include "platform/theme/color_scheme.h"

#include "platform/theme/tonal_palette.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// A port of the parts of material-color-utilities 0.3.0 that the tonal-spot scheme uses:
// DynamicScheme, DynamicColor (with ContrastCurve and ToneDeltaPair), MaterialDynamicColors
// and Contrast. Branches for the other variants (monochrome, fidelity, content) are left out.

namespace m3 {
namespace {

// The enumerator's position is its row index in kRoles and its spelling is the name callers pass
// to ColorScheme::role(), so reordering means changing the table too, and renaming changes the
// public name.
enum class Role : std::size_t
{
    primaryPaletteKeyColor,
    secondaryPaletteKeyColor,
    tertiaryPaletteKeyColor,
    neutralPaletteKeyColor,
    neutralVariantPaletteKeyColor,
    background,
    onBackground,
    surface,
    surfaceDim,
    surfaceBright,
    surfaceContainerLowest,
    surfaceContainerLow,
    surfaceContainer,
    surfaceContainerHigh,
    surfaceContainerHighest,
    onSurface,
    surfaceVariant,
    onSurfaceVariant,
    inverseSurface,
    inverseOnSurface,
    outline,
    outlineVariant,
    shadow,
    scrim,
    surfaceTint,
    primary,
    onPrimary,
    primaryContainer,
    onPrimaryContainer,
    inversePrimary,
    secondary,
    onSecondary,
    secondaryContainer,
    onSecondaryContainer,
    tertiary,
    onTertiary,
    tertiaryContainer,
    onTertiaryContainer,
    error,
    onError,
    errorContainer,
    onErrorContainer,
    primaryFixed,
    primaryFixedDim,
    onPrimaryFixed,
    onPrimaryFixedVariant,
    secondaryFixed,
    secondaryFixedDim,
    onSecondaryFixed,
    onSecondaryFixedVariant,
    tertiaryFixed,
    tertiaryFixedDim,
    onTertiaryFixed,
    onTertiaryFixedVariant,
    // Must stay last: kRoleCount, and with it the size of kRoles, is taken from its value.
    count
};
constexpr std::size_t kRoleCount = std::size_t(Role::count);

// The palettes share one type and tonalSpotScheme() fills them by position, so swapping two
// members here would still compile and silently exchange their colours.
struct Scheme
{
    bool isDark;
    double contrastLevel;
    TonalPalette primary;
    TonalPalette secondary;
    TonalPalette tertiary;
    TonalPalette neutral;
    TonalPalette neutralVariant;
    TonalPalette error;
};

constexpr double lerp(double start, double stop, double amount)
{
    return (1.0 - amount) * start + amount * stop;
}

// ---- Contrast ratios (WCAG) between tones.

double ratioOfYs(double y1, double y2)
{
    // The order of the arguments does not matter, and equal values give 1. Y runs from 0 to 100,
    // so black against white gives (100 + 5) / (0 + 5) = 21, the highest ratio two tones can have.
    const double lighter = y1 > y2 ? y1 : y2;
    const double darker = lighter == y2 ? y1 : y2;
    return (lighter + 5.0) / (darker + 5.0);
}

double ratioOfTones(double toneA, double toneB)
{
    toneA = std::clamp(toneA, 0.0, 100.0);
    toneB = std::clamp(toneB, 0.0, 100.0);
    return ratioOfYs(yFromLstar(toneA), yFromLstar(toneB));
}

// The tone that has the ratio to `tone` and is lighter (darker); -1 when there is none.
double lighterTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double darkY = yFromLstar(tone);
    // Solves the ratio formula for the lighter Y. From tone 0 at ratio 4.5 this is 4.5 * 5 - 5 =
    // 17.5, which is about tone 48.9, or 49.3 with the margin added below.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04) {
        return -1;
    }
    // The margin of 0.4 leaves room for the error of turning a tone into a colour. It also makes a
    // ratio that is just reachable fail: tone 0 at ratio 21 gives 100.4 and so -1.
    const double returnValue = lstarFromY(lightY) + 0.4;
    return returnValue < 0 || returnValue > 100 ? -1 : returnValue;
}

double darkerTone(double tone, double ratio)
{
    if (tone < 0.0 || tone > 100.0) {
        return -1.0;
    }
    const double lightY = yFromLstar(tone);
    // The same formula solved for the darker Y: from tone 100 at ratio 4.5, 105 / 4.5 - 5 is about
    // 18.3, which is tone 49.9, or 49.5 once the margin is taken off.
    const double darkY = ((lightY + 5.0) / ratio) - 5.0;
    const double realContrast = ratioOfYs(lightY, darkY);
    const double delta = std::abs(realContrast - ratio);
    if (realContrast < ratio && delta > 0.04) {
        return -1;
    }
    const double returnValue = lstarFromY(darkY) - 0.4;
    return returnValue < 0 || returnValue > 100 ? -1 : returnValue;
}

bool tonePrefersLightForeground(double tone)
{
    // Rounded first, so 59.4 still takes a light foreground while 59.5 counts as 60 and takes a
    // dark one.
    return jsRound(tone) < 60.0;
}

double foregroundTone(double bgTone, double ratio)
{
    // A side that cannot reach the ratio falls back to its end, 100 or 0, where its contrast is
    // greatest. The result can therefore miss the ratio: for tone 40 at ratio 7, tone 100 reaches
    // about 6.5 and tone 0 about 3.25, and 100 is returned.
    const double lighterSafe = lighterTone(bgTone, ratio);
    const double lighter = lighterSafe < 0.0 ? 100.0 : lighterSafe;
    const double darkerSafe = darkerTone(bgTone, ratio);
    const double darker = darkerSafe < 0.0 ? 0.0 : darkerSafe;
    const double lighterRatio = ratioOfTones(lighter, bgTone);
    const double darkerRatio = ratioOfTones(darker, bgTone);
    if (tonePrefersLightForeground(bgTone)) {
        // When neither reaches a high ratio, the light one wins unless it is clearly worse.
        const bool negligibleDifference = std::abs(lighterRatio - darkerRatio) < 0.1 &&
                                          lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference
                   ? lighter
                   : darker;
    }
    // On a light background the dark tone wins as soon as it reaches the ratio, even where the
    // light one has more contrast.
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// ---- Role definitions (MaterialDynamicColors).

// The contrast ratio a role needs at contrast levels -1, 0, 0.5 and 1 (linear in between).
struct ContrastCurve
{
    double low, normal, medium, high;

    constexpr double get(double contrastLevel) const
    {
        // Levels beyond the ends are held at low and high. In between, kText at 0.25 lies halfway
        // from normal to medium and gives 9, and at -0.5 it gives 5.75.
        if (contrastLevel <= -1.0) {
            return low;
        }
        if (contrastLevel < 0.0) {
            return lerp(low, normal, (contrastLevel - (-1)) / 1);
        }
        if (contrastLevel < 0.5) {
            return lerp(normal, medium, (contrastLevel - 0) / 0.5);
        }
        if (contrastLevel < 1.0) {
            return lerp(medium, high, (contrastLevel - 0.5) / 0.5);
        }
        return high;
    }
};

// How roleA stands to roleB. With nearer, roleA is the one closer to the background's tone; with
// lighter, roleA is the lighter one, which makes it the nearer in a light scheme and the farther
// in a dark one.
enum class Polarity
{
    nearer,
    lighter,
    darker
};

// Two roles whose tones must stay `delta` apart.
struct ToneDeltaPair
{
    Role roleA;
    Role roleB;
    double delta;
    Polarity polarity;
    // Matters when just the farther role lands in tones 50 to 59: true moves both roles, false
    // moves that one.
    bool stayTogether;
};

using ToneFn = double (*)(const Scheme &);
using RoleFn = Role (*)(const Scheme &);

// One MaterialDynamicColors entry.
struct RoleDef
{
    Role role;
    const char *name;
    // A pointer to a member of Scheme, so the table can be built at compile time and applied to
    // whichever scheme is passed in.
    TonalPalette Scheme::*palette;
    ToneFn tone; // before contrast adjustments
    bool isBackground = false;
    // What the role must contrast with (by contrastCurve); none for free-standing roles.
    RoleFn background = nullptr;
    // Has no effect on a role with a toneDeltaPair, since toneOf() returns before looking at it.
    RoleFn secondBackground = nullptr;
    // Must be set wherever background is; toneOf() reads it without checking.
    std::optional<ContrastCurve> contrastCurve = std::nullopt;
    // A paired role needs a background as well. Both members must name the same pair and the same
    // background, since toneOf() solves the pair afresh for whichever of them is asked.
    std::optional<ToneDeltaPair> toneDeltaPair = std::nullopt;
};

template <int dark, int light> double darkLight(const Scheme &s)
{
    return s.isDark ? dark : light;
}

template <int tone> double always(const Scheme &)
{
    return tone;
}

// Wraps a fixed role as a function, so that it fits RoleFn beside highestSurface(), whose answer
// depends on the scheme.
template <Role role> Role is(const Scheme &)
{
    return role;
}

// Picks the surface that is hardest to stand out from: the brightest of the surface and
// surfaceContainer tones in a dark scheme, where foregrounds are light, and the darkest in a light
// one. At contrast level 0 these are tones 24 and 87. A foreground that clears it clears the
// others too.
Role highestSurface(const Scheme &s)
{
    return s.isDark ? Role::surfaceBright : Role::surfaceDim;
}

template <TonalPalette Scheme::*palette> double keyTone(const Scheme &s)
{
    // The roles using this have no background, so the key colour's tone comes out of toneOf()
    // unchanged.
    return (s.*palette).keyColor().tone();
}

// The values stand in the order low, normal, medium, high. A ratio of 21 is met by black against
// white alone, so at level 1 text with this curve goes to tone 100 or 0.
constexpr ContrastCurve kText{4.5, 7, 11, 21};
constexpr ContrastCurve kAccent{3, 4.5, 7, 7};
// Two equal tones already have a ratio of 1, so at contrast level 0 the roles using this curve
// keep their table tone.
constexpr ContrastCurve kContainer{1, 1, 3, 4.5};
constexpr ContrastCurve kOnContainer{3, 4.5, 7, 11};

constexpr ToneDeltaPair nearerPair(Role container, Role accent)
{
    return {container, accent, 10, Polarity::nearer, false};
}

// The fixed role is the nearer one in a light scheme and the dim one in a dark scheme. Their table
// tones, 90 and 80, already have the gap of 10 in both.
constexpr ToneDeltaPair fixedPair(Role fixed, Role fixedDim)
{
    return {fixed, fixedDim, 10, Polarity::lighter, true};
}

using R = Role;
constexpr auto kPrimary = &Scheme::primary;
constexpr auto kSecondary = &Scheme::secondary;
constexpr auto kTertiary = &Scheme::tertiary;
constexpr auto kNeutral = &Scheme::neutral;
constexpr auto kNeutralVariant = &Scheme::neutralVariant;
constexpr auto kError = &Scheme::error;

// Names each role after its enumerator.
#define ROLE(id) .role = R::id, .name = #id

// Following background from a row must end at a role that has none, because toneOf() recurses
// along it: onPrimary leads to primary, primary to highestSurface(), and there it stops. A cycle
// would recurse without end.
constexpr std::array<RoleDef, kRoleCount> kRoles{{
    {ROLE(primaryPaletteKeyColor), .palette = kPrimary, .tone = keyTone<kPrimary>},
    {ROLE(secondaryPaletteKeyColor), .palette = kSecondary, .tone = keyTone<kSecondary>},
    {ROLE(tertiaryPaletteKeyColor), .palette = kTertiary, .tone = keyTone<kTertiary>},
    {ROLE(neutralPaletteKeyColor), .palette = kNeutral, .tone = keyTone<kNeutral>},
    {ROLE(neutralVariantPaletteKeyColor), .palette = kNeutralVariant,
     .tone = keyTone<kNeutralVariant>},
    {ROLE(background), .palette = kNeutral, .tone = darkLight<6, 98>, .isBackground = true},
    {ROLE(onBackground), .palette = kNeutral, .tone = darkLight<90, 10>,
     .background = is<R::background>, .contrastCurve = ContrastCurve{3, 3, 4.5, 7}},
    {ROLE(surface), .palette = kNeutral, .tone = darkLight<6, 98>, .isBackground = true},
    {ROLE(surfaceDim), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             // Surfaces have no background for toneOf() to work against, so the contrast level
             // acts here instead, with the curve holding tones rather than ratios. At level 0.25 a
             // light scheme gets 83.5, halfway from 87 to 80.
             return s.isDark ? 6 : ContrastCurve{87, 87, 80, 75}.get(s.contrastLevel);
         },
     .isBackground = true},
    {ROLE(surfaceBright), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             // Rises with contrast in a dark scheme, and foregrounds measured against it through
             // highestSurface() are solved against the raised tone.
             return s.isDark ? ContrastCurve{24, 24, 29, 34}.get(s.contrastLevel) : 98;
         },
     .isBackground = true},
    {ROLE(surfaceContainerLowest), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             // Sinks to pure black at level 1 in a dark scheme, away from the other containers,
             // which grow lighter.
             return s.isDark ? ContrastCurve{4, 4, 2, 0}.get(s.contrastLevel) : 100;
         },
     .isBackground = true},
    {ROLE(surfaceContainerLow), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             // The container steps spread as contrast rises: in a dark scheme from 10, 12, 17, 22
             // at level 0 to 12, 20, 25, 30 at level 1, in a light one from 96, 94, 92, 90 to 95,
             // 90, 85, 80.
             return s.isDark ? ContrastCurve{10, 10, 11, 12}.get(s.contrastLevel)
                             : ContrastCurve{96, 96, 96, 95}.get(s.contrastLevel);
         },
     .isBackground = true},
    {ROLE(surfaceContainer), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             return s.isDark ? ContrastCurve{12, 12, 16, 20}.get(s.contrastLevel)
                             : ContrastCurve{94, 94, 92, 90}.get(s.contrastLevel);
         },
     .isBackground = true},
    {ROLE(surfaceContainerHigh), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             return s.isDark ? ContrastCurve{17, 17, 21, 25}.get(s.contrastLevel)
                             : ContrastCurve{92, 92, 88, 85}.get(s.contrastLevel);
         },
     .isBackground = true},
    {ROLE(surfaceContainerHighest), .palette = kNeutral,
     .tone =
         [](const Scheme &s) {
             return s.isDark ? ContrastCurve{22, 22, 26, 30}.get(s.contrastLevel)
                             : ContrastCurve{90, 90, 84, 80}.get(s.contrastLevel);
         },
     .isBackground = true},
    {ROLE(onSurface), .palette = kNeutral, .tone = darkLight<90, 10>, .background = highestSurface,
     .contrastCurve = kText},
    {ROLE(surfaceVariant), .palette = kNeutralVariant, .tone = darkLight<30, 90>,
     .isBackground = true},
    {ROLE(onSurfaceVariant), .palette = kNeutralVariant, .tone = darkLight<80, 30>,
     .background = highestSurface, .contrastCurve = kOnContainer},
    {ROLE(inverseSurface), .palette = kNeutral, .tone = darkLight<90, 20>},
    {ROLE(inverseOnSurface), .palette = kNeutral, .tone = darkLight<20, 95>,
     .background = is<R::inverseSurface>, .contrastCurve = kText},
    {ROLE(outline), .palette = kNeutralVariant, .tone = darkLight<60, 50>,
     .background = highestSurface, .contrastCurve = ContrastCurve{1.5, 3, 4.5, 7}},
    {ROLE(outlineVariant), .palette = kNeutralVariant, .tone = darkLight<30, 80>,
     .background = highestSurface, .contrastCurve = kContainer},
    {ROLE(shadow), .palette = kNeutral, .tone = always<0>},
    {ROLE(scrim), .palette = kNeutral, .tone = always<0>},
    {ROLE(surfaceTint), .palette = kPrimary, .tone = darkLight<80, 40>, .isBackground = true},
    {ROLE(primary), .palette = kPrimary, .tone = darkLight<80, 40>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kAccent,
     .toneDeltaPair = nearerPair(R::primaryContainer, R::primary)},
    {ROLE(onPrimary), .palette = kPrimary, .tone = darkLight<20, 100>, .background = is<R::primary>,
     .contrastCurve = kText},
    {ROLE(primaryContainer), .palette = kPrimary, .tone = darkLight<30, 90>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = nearerPair(R::primaryContainer, R::primary)},
    {ROLE(onPrimaryContainer), .palette = kPrimary, .tone = darkLight<90, 30>,
     .background = is<R::primaryContainer>, .contrastCurve = kOnContainer},
    {ROLE(inversePrimary), .palette = kPrimary, .tone = darkLight<40, 80>,
     .background = is<R::inverseSurface>, .contrastCurve = kAccent},
    {ROLE(secondary), .palette = kSecondary, .tone = darkLight<80, 40>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kAccent,
     .toneDeltaPair = nearerPair(R::secondaryContainer, R::secondary)},
    {ROLE(onSecondary), .palette = kSecondary, .tone = darkLight<20, 100>,
     .background = is<R::secondary>, .contrastCurve = kText},
    {ROLE(secondaryContainer), .palette = kSecondary, .tone = darkLight<30, 90>,
     .isBackground = true, .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = nearerPair(R::secondaryContainer, R::secondary)},
    {ROLE(onSecondaryContainer), .palette = kSecondary, .tone = darkLight<90, 30>,
     .background = is<R::secondaryContainer>, .contrastCurve = kOnContainer},
    {ROLE(tertiary), .palette = kTertiary, .tone = darkLight<80, 40>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kAccent,
     .toneDeltaPair = nearerPair(R::tertiaryContainer, R::tertiary)},
    {ROLE(onTertiary), .palette = kTertiary, .tone = darkLight<20, 100>,
     .background = is<R::tertiary>, .contrastCurve = kText},
    {ROLE(tertiaryContainer), .palette = kTertiary, .tone = darkLight<30, 90>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = nearerPair(R::tertiaryContainer, R::tertiary)},
    {ROLE(onTertiaryContainer), .palette = kTertiary, .tone = darkLight<90, 30>,
     .background = is<R::tertiaryContainer>, .contrastCurve = kOnContainer},
    {ROLE(error), .palette = kError, .tone = darkLight<80, 40>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kAccent,
     .toneDeltaPair = nearerPair(R::errorContainer, R::error)},
    {ROLE(onError), .palette = kError, .tone = darkLight<20, 100>, .background = is<R::error>,
     .contrastCurve = kText},
    {ROLE(errorContainer), .palette = kError, .tone = darkLight<30, 90>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = nearerPair(R::errorContainer, R::error)},
    {ROLE(onErrorContainer), .palette = kError, .tone = darkLight<90, 30>,
     .background = is<R::errorContainer>, .contrastCurve = kOnContainer},
    {ROLE(primaryFixed), .palette = kPrimary, .tone = always<90>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = fixedPair(R::primaryFixed, R::primaryFixedDim)},
    {ROLE(primaryFixedDim), .palette = kPrimary, .tone = always<80>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = fixedPair(R::primaryFixed, R::primaryFixedDim)},
    {ROLE(onPrimaryFixed), .palette = kPrimary, .tone = always<10>,
     .background = is<R::primaryFixedDim>, .secondBackground = is<R::primaryFixed>,
     .contrastCurve = kText},
    {ROLE(onPrimaryFixedVariant), .palette = kPrimary, .tone = always<30>,
     .background = is<R::primaryFixedDim>, .secondBackground = is<R::primaryFixed>,
     .contrastCurve = kOnContainer},
    {ROLE(secondaryFixed), .palette = kSecondary, .tone = always<90>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = fixedPair(R::secondaryFixed, R::secondaryFixedDim)},
    {ROLE(secondaryFixedDim), .palette = kSecondary, .tone = always<80>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = fixedPair(R::secondaryFixed, R::secondaryFixedDim)},
    {ROLE(onSecondaryFixed), .palette = kSecondary, .tone = always<10>,
     .background = is<R::secondaryFixedDim>, .secondBackground = is<R::secondaryFixed>,
     .contrastCurve = kText},
    {ROLE(onSecondaryFixedVariant), .palette = kSecondary, .tone = always<30>,
     .background = is<R::secondaryFixedDim>, .secondBackground = is<R::secondaryFixed>,
     .contrastCurve = kOnContainer},
    {ROLE(tertiaryFixed), .palette = kTertiary, .tone = always<90>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = fixedPair(R::tertiaryFixed, R::tertiaryFixedDim)},
    {ROLE(tertiaryFixedDim), .palette = kTertiary, .tone = always<80>, .isBackground = true,
     .background = highestSurface, .contrastCurve = kContainer,
     .toneDeltaPair = fixedPair(R::tertiaryFixed, R::tertiaryFixedDim)},
    {ROLE(onTertiaryFixed), .palette = kTertiary, .tone = always<10>,
     .background = is<R::tertiaryFixedDim>, .secondBackground = is<R::tertiaryFixed>,
     .contrastCurve = kText},
    {ROLE(onTertiaryFixedVariant), .palette = kTertiary, .tone = always<30>,
     .background = is<R::tertiaryFixedDim>, .secondBackground = is<R::tertiaryFixed>,
     .contrastCurve = kOnContainer},
}};

#undef ROLE

// The table is indexed by Role: a missing or misplaced row would answer for the wrong role.
constexpr bool rolesInOrder()
{
    // Evaluated at compile time, so a misplaced row stops the build. A missing row leaves a
    // default entry at the end of the array, whose role is 0, and that fails the check as well.
    for (std::size_t i = 0; i < kRoleCount; ++i) {
        if (kRoles[i].role != Role(i)) {
            return false;
        }
    }
    return true;
}
static_assert(rolesInOrder());

const RoleDef &def(Role role)
{
    // Role::count has no row and must not be passed.
    return kRoles[std::size_t(role)];
}

// DynamicColor.getTone.
double toneOf(Role role, const Scheme &s)
{
    const RoleDef &color = def(role);
    const bool decreasingContrast = s.contrastLevel < 0;

    if (color.toneDeltaPair) {
        // Two roles solved together: each reaches its contrast, and they stay delta apart.
        const ToneDeltaPair &pair = *color.toneDeltaPair;
        const double bgTone = toneOf(color.background(s), s);
        const bool aIsNearer = pair.polarity == Polarity::nearer ||
                               (pair.polarity == Polarity::lighter && !s.isDark) ||
                               (pair.polarity == Polarity::darker && s.isDark);
        const Role nearer = aIsNearer ? pair.roleA : pair.roleB;
        const Role farther = aIsNearer ? pair.roleB : pair.roleA;
        const double delta = pair.delta;
        // Away from the background means lighter in a dark scheme and darker in a light one.
        // Multiplying by this sign lets the gap checks below serve both.
        const double expansionDir = s.isDark ? 1 : -1;

        const double nContrast = def(nearer).contrastCurve->get(s.contrastLevel);
        const double fContrast = def(farther).contrastCurve->get(s.contrastLevel);
        const double nInitialTone = def(nearer).tone(s);
        // A table tone with enough contrast is kept: in a dark scheme at level 0, primary's 80
        // against surfaceBright's 24 has about 6.8, above the 4.5 asked for.
        double nTone = ratioOfTones(bgTone, nInitialTone) >= nContrast
                           ? nInitialTone
                           : foregroundTone(bgTone, nContrast);
        const double fInitialTone = def(farther).tone(s);
        double fTone = ratioOfTones(bgTone, fInitialTone) >= fContrast
                           ? fInitialTone
                           : foregroundTone(bgTone, fContrast);
        // Below contrast level 0 the tones are solved again even when they have contrast to spare,
        // which brings them down to what the curve asks: in a dark scheme at level -1,
        // primaryContainer goes from 30 to 24.4, close to surfaceBright's 24.
        if (decreasingContrast) {
            nTone = foregroundTone(bgTone, nContrast);
            fTone = foregroundTone(bgTone, fContrast);
        }

        // The farther role gives way first. If it hits the end of the range, the nearer one backs
        // off instead: in a dark scheme with nTone at 95, fTone stops at 100 and nTone becomes 90.
        if ((fTone - nTone) * expansionDir < delta) {
            fTone = std::clamp(nTone + delta * expansionDir, 0.0, 100.0);
            if ((fTone - nTone) * expansionDir < delta) {
                nTone = std::clamp(fTone - delta * expansionDir, 0.0, 100.0);
            }
        }

        // Tones 50..59 read poorly against both light and dark text: move out of them.
        const auto leaveAwkwardZoneTogether = [&] {
            // The nearer role leaves the zone in the direction of expansion and the farther one
            // keeps its gap: with a delta of 10 they end at 60 and at least 70 in a dark scheme,
            // at 49 and at most 39 in a light one.
            if (expansionDir > 0) {
                nTone = 60;
                fTone = std::max(fTone, nTone + delta * expansionDir);
            } else {
                nTone = 49;
                fTone = std::min(fTone, nTone + delta * expansionDir);
            }
        };
        if (50 <= nTone && nTone < 60) {
            leaveAwkwardZoneTogether();
        } else if (50 <= fTone && fTone < 60) {
            if (pair.stayTogether) {
                leaveAwkwardZoneTogether();
            } else {
                // The farther role moves away from the nearer one, so the gap cannot shrink. In a
                // dark scheme at level -1, primary is solved at about 54.7 and ends at 60.
                fTone = expansionDir > 0 ? 60 : 49;
            }
        }
        // The other member's tone is dropped; its own call solves the same pair and arrives at the
        // same two tones.
        return role == nearer ? nTone : fTone;
    }

    double answer = color.tone(s);
    // Free-standing roles such as the surfaces, shadow and scrim end here with their table tone.
    if (!color.background) {
        return answer;
    }
    const double bgTone = toneOf(color.background(s), s);
    const double desiredRatio = color.contrastCurve->get(s.contrastLevel);
    // The new tone can still fall short: in a light scheme at level 0, onPrimary's 100 on
    // primary's 40 has about 6.5 where 7 is asked for, and foregroundTone() finds nothing better
    // than 100 again.
    if (ratioOfTones(bgTone, answer) < desiredRatio) {
        answer = foregroundTone(bgTone, desiredRatio);
    }
    // As for pairs, spare contrast is given up below level 0.
    if (decreasingContrast) {
        answer = foregroundTone(bgTone, desiredRatio);
    }
    if (color.isBackground && 50 <= answer && answer < 60) {
        answer = ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
    }
    if (!color.secondBackground) {
        return answer;
    }

    // Text on either of two backgrounds must read on both.
    const double bgTone1 = bgTone;
    const double bgTone2 = toneOf(color.secondBackground(s), s);
    const double upper = std::max(bgTone1, bgTone2);
    const double lower = std::min(bgTone1, bgTone2);
    // For onPrimaryFixed at level 0 this settles it: tone 10 stands on 80 and 90, and even the
    // closer of them, 80, gives about 10 where 7 is asked for.
    if (ratioOfTones(upper, answer) >= desiredRatio &&
        ratioOfTones(lower, answer) >= desiredRatio) {
        return answer;
    }
    // A light tone has to clear the lighter background and a dark tone the darker one; whatever
    // clears that one clears the other too.
    const double lightOption = lighterTone(upper, desiredRatio);
    const double darkOption = darkerTone(lower, desiredRatio);
    const int availables = int(lightOption != -1) + int(darkOption != -1);
    // One background that rounds to below 60 is enough to choose the light side, with 100 as the
    // fallback. Otherwise a single option found is taken; with both found the dark one wins, and
    // with neither the answer is 0.
    if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2)) {
        return lightOption < 0 ? 100 : lightOption;
    }
    if (availables == 1) {
        return lightOption != -1 ? lightOption : darkOption;
    }
    return darkOption < 0 ? 0 : darkOption;
}

} // namespace

std::optional<Argb> ColorScheme::role(std::string_view name) const
{
    // The match is exact and case-sensitive, and an unknown name gives no value rather than a
    // default colour.
    for (const auto &[roleName, argb] : roles) {
        if (roleName == name) {
            return argb;
        }
    }
    return std::nullopt;
}

const std::vector<std::string> &colorRoleNames()
{
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid. The order is that of Role, as in the roles tonalSpotScheme() fills in.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> result;
        for (const RoleDef &role : kRoles) {
            result.emplace_back(role.name);
        }
        return result;
    }();
    return names;
}

ColorScheme tonalSpotScheme(Argb seed, bool dark, double contrastLevel)
{
    // Only the hue of the seed shapes the palettes: two seeds of the same hue yield the same
    // roles, however vivid or dark they are.
    const double hue = Hct::fromArgb(seed).hue();
    // The palettes follow in member order. The tertiary hue is turned by 60 degrees and wrapped,
    // so 330 becomes 30; the error palette is fixed at hue 25 and does not follow the seed.
    const Scheme scheme{
        dark,
        contrastLevel,
        TonalPalette::fromHueAndChroma(hue, 36.0),
        TonalPalette::fromHueAndChroma(hue, 16.0),
        TonalPalette::fromHueAndChroma(sanitizeDegrees(hue + 60.0), 24.0),
        TonalPalette::fromHueAndChroma(hue, 6.0),
        TonalPalette::fromHueAndChroma(hue, 8.0),
        TonalPalette::fromHueAndChroma(25.0, 84.0),
    };

    ColorScheme result{seed, dark, contrastLevel, {}};
    result.roles.reserve(kRoleCount);
    for (const RoleDef &role : kRoles) {
        // Each role is solved on its own, its backgrounds included, so no row relies on another
        // having been done first.
        const double tone = toneOf(role.role, scheme);
        result.roles.emplace_back(role.name, (scheme.*role.palette).tone(tone));
    }
    return result;
}

} // namespace m3

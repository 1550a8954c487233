#pragma once

#include "platform/theme/hct.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace m3 {

// A finished colour scheme: every role of material-color-utilities' MaterialDynamicColors
// (0.3.0), named as there (primary, onPrimary, surfaceContainerHigh, ...).
struct ColorScheme
{
    Argb seed = 0;
    bool dark = false;
    double contrastLevel = 0.0;
    // In the order of colorRoleNames().
    std::vector<std::pair<std::string, Argb>> roles;

    // The role's colour; none for a name that is not a role.
    std::optional<Argb> role(std::string_view name) const;
};

// The names of all roles, in MaterialDynamicColors' order.
const std::vector<std::string> &colorRoleNames();

// Material 3's tonal-spot scheme (SchemeTonalSpot) grown from one seed colour.
// contrastLevel runs from -1 (reduced) through 0 (standard) to 1 (high).
ColorScheme tonalSpotScheme(Argb seed, bool dark, double contrastLevel = 0.0);

} // namespace m3

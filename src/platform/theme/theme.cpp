/*
 * Fills the role table once, from the dark scheme at the default contrast 0, so that later reads
 * are plain lookups.
 */
#include "platform/theme/theme.h"

#include "platform/theme/color_scheme.h"

namespace {
constexpr m3::Argb kSeed = 0xff009688;
}

Theme::Theme(QObject *parent) : QObject(parent), m_seed(QColor::fromRgba(kSeed))
{
    const m3::ColorScheme scheme = m3::tonalSpotScheme(kSeed, /*dark=*/true);
    for (const auto &[name, argb] : scheme.roles) {
        m_roles.insert(QString::fromStdString(name), QColor::fromRgba(argb));
    }
}

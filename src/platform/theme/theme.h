/*
 * Hands colours to QML through a singleton whose scheme getters all share one lookup. The
 * constructor fills m_roles, keyed by role name; each scheme getter passes its own name to role(),
 * which returns a copy of the stored colour. The seed and the seven fixed palette colours bypass
 * that table. Every property is CONSTANT, so QML bindings are not told of later changes and the
 * values have to stay as they are after construction. A new scheme role needs a Q_PROPERTY, a
 * getter and a key that colorRoleNames() also lists.
 */
#pragma once

#include <QColor>
#include <QHash>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The app's colours for QML: every role of the Material 3 dark tonal-spot scheme grown from
// teal (#009688), named as in material-color-utilities, plus the few fixed Material palette
// colours the screens use for status and warnings.
class Theme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seed READ seed CONSTANT)

    Q_PROPERTY(QColor primaryPaletteKeyColor READ primaryPaletteKeyColor CONSTANT)
    Q_PROPERTY(QColor secondaryPaletteKeyColor READ secondaryPaletteKeyColor CONSTANT)
    Q_PROPERTY(QColor tertiaryPaletteKeyColor READ tertiaryPaletteKeyColor CONSTANT)
    Q_PROPERTY(QColor neutralPaletteKeyColor READ neutralPaletteKeyColor CONSTANT)
    Q_PROPERTY(QColor neutralVariantPaletteKeyColor READ neutralVariantPaletteKeyColor CONSTANT)
    Q_PROPERTY(QColor background READ background CONSTANT)
    Q_PROPERTY(QColor onBackground READ onBackground CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim CONSTANT)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest CONSTANT)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow CONSTANT)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface CONSTANT)
    Q_PROPERTY(QColor inverseOnSurface READ inverseOnSurface CONSTANT)
    Q_PROPERTY(QColor outline READ outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant CONSTANT)
    Q_PROPERTY(QColor shadow READ shadow CONSTANT)
    Q_PROPERTY(QColor scrim READ scrim CONSTANT)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary READ onSecondary CONSTANT)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer CONSTANT)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer CONSTANT)
    Q_PROPERTY(QColor tertiary READ tertiary CONSTANT)
    Q_PROPERTY(QColor onTertiary READ onTertiary CONSTANT)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer CONSTANT)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor onError READ onError CONSTANT)
    Q_PROPERTY(QColor errorContainer READ errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer CONSTANT)
    Q_PROPERTY(QColor primaryFixed READ primaryFixed CONSTANT)
    Q_PROPERTY(QColor primaryFixedDim READ primaryFixedDim CONSTANT)
    Q_PROPERTY(QColor onPrimaryFixed READ onPrimaryFixed CONSTANT)
    Q_PROPERTY(QColor onPrimaryFixedVariant READ onPrimaryFixedVariant CONSTANT)
    Q_PROPERTY(QColor secondaryFixed READ secondaryFixed CONSTANT)
    Q_PROPERTY(QColor secondaryFixedDim READ secondaryFixedDim CONSTANT)
    Q_PROPERTY(QColor onSecondaryFixed READ onSecondaryFixed CONSTANT)
    Q_PROPERTY(QColor onSecondaryFixedVariant READ onSecondaryFixedVariant CONSTANT)
    Q_PROPERTY(QColor tertiaryFixed READ tertiaryFixed CONSTANT)
    Q_PROPERTY(QColor tertiaryFixedDim READ tertiaryFixedDim CONSTANT)
    Q_PROPERTY(QColor onTertiaryFixed READ onTertiaryFixed CONSTANT)
    Q_PROPERTY(QColor onTertiaryFixedVariant READ onTertiaryFixedVariant CONSTANT)

    // Material Design 2 palette colours.
    Q_PROPERTY(QColor teal READ teal CONSTANT)
    Q_PROPERTY(QColor teal700 READ teal700 CONSTANT)
    Q_PROPERTY(QColor redAccent READ redAccent CONSTANT)
    Q_PROPERTY(QColor redAccent700 READ redAccent700 CONSTANT)
    Q_PROPERTY(QColor red700 READ red700 CONSTANT)
    Q_PROPERTY(QColor blue700 READ blue700 CONSTANT)
    Q_PROPERTY(QColor darkOrange READ darkOrange CONSTANT)

public:
    // The default parent keeps the class default-constructible, which lets the QML engine create
    // the singleton by itself. The whole scheme is computed during this call, so no getter has to
    // check whether the table is ready.
    explicit Theme(QObject *parent = nullptr);

    // The scheme's colour of the role; invalid for a name that is not a role.
    QColor role(const QString &name) const { return m_roles.value(name); }

    // Held apart from the roles because the seed is the scheme's input, not one of its results:
    // primary() is derived from it and need not equal it.
    QColor seed() const { return m_seed; }

    // This getter and those down to onTertiaryFixedVariant() give role() a literal key that is
    // matched case-sensitively at run time. A misspelled key still compiles and yields a QColor
    // whose isValid() is false, so it must equal the role name letter for letter. QStringLiteral
    // lays out the string at compile time, so building the key allocates nothing per call.
    QColor primaryPaletteKeyColor() const { return role(QStringLiteral("primaryPaletteKeyColor")); }
    QColor secondaryPaletteKeyColor() const
    {
        return role(QStringLiteral("secondaryPaletteKeyColor"));
    }
    QColor tertiaryPaletteKeyColor() const
    {
        return role(QStringLiteral("tertiaryPaletteKeyColor"));
    }
    QColor neutralPaletteKeyColor() const { return role(QStringLiteral("neutralPaletteKeyColor")); }
    QColor neutralVariantPaletteKeyColor() const
    {
        return role(QStringLiteral("neutralVariantPaletteKeyColor"));
    }
    // Looked up under its own key instead of being an alias of surface(), so the two stay separate
    // even where the scheme gives them the same colour.
    QColor background() const { return role(QStringLiteral("background")); }
    QColor onBackground() const { return role(QStringLiteral("onBackground")); }
    QColor surface() const { return role(QStringLiteral("surface")); }
    QColor surfaceDim() const { return role(QStringLiteral("surfaceDim")); }
    QColor surfaceBright() const { return role(QStringLiteral("surfaceBright")); }
    // From lowest to highest, the five container roles step from darkest to lightest in a dark
    // scheme, so an element stands out by being lighter than what lies beneath it.
    QColor surfaceContainerLowest() const { return role(QStringLiteral("surfaceContainerLowest")); }
    QColor surfaceContainerLow() const { return role(QStringLiteral("surfaceContainerLow")); }
    QColor surfaceContainer() const { return role(QStringLiteral("surfaceContainer")); }
    QColor surfaceContainerHigh() const { return role(QStringLiteral("surfaceContainerHigh")); }
    QColor surfaceContainerHighest() const
    {
        return role(QStringLiteral("surfaceContainerHighest"));
    }
    QColor onSurface() const { return role(QStringLiteral("onSurface")); }
    QColor surfaceVariant() const { return role(QStringLiteral("surfaceVariant")); }
    QColor onSurfaceVariant() const { return role(QStringLiteral("onSurfaceVariant")); }
    // Inverse roles flip the scheme: in this dark one inverseSurface is light, and
    // inverseOnSurface is the dark content colour meant to lie on it.
    QColor inverseSurface() const { return role(QStringLiteral("inverseSurface")); }
    QColor inverseOnSurface() const { return role(QStringLiteral("inverseOnSurface")); }
    QColor outline() const { return role(QStringLiteral("outline")); }
    QColor outlineVariant() const { return role(QStringLiteral("outlineVariant")); }
    QColor shadow() const { return role(QStringLiteral("shadow")); }
    QColor scrim() const { return role(QStringLiteral("scrim")); }
    QColor surfaceTint() const { return role(QStringLiteral("surfaceTint")); }
    // Accent roles are used in pairs: content on primary takes onPrimary, content on
    // primaryContainer takes onPrimaryContainer. The scheme works out contrast within a pair, so
    // mixing colours across pairs can leave text hard to read. The secondary, tertiary and error
    // groups follow the same pattern.
    QColor primary() const { return role(QStringLiteral("primary")); }
    QColor onPrimary() const { return role(QStringLiteral("onPrimary")); }
    QColor primaryContainer() const { return role(QStringLiteral("primaryContainer")); }
    QColor onPrimaryContainer() const { return role(QStringLiteral("onPrimaryContainer")); }
    QColor inversePrimary() const { return role(QStringLiteral("inversePrimary")); }
    QColor secondary() const { return role(QStringLiteral("secondary")); }
    QColor onSecondary() const { return role(QStringLiteral("onSecondary")); }
    QColor secondaryContainer() const { return role(QStringLiteral("secondaryContainer")); }
    QColor onSecondaryContainer() const { return role(QStringLiteral("onSecondaryContainer")); }
    QColor tertiary() const { return role(QStringLiteral("tertiary")); }
    QColor onTertiary() const { return role(QStringLiteral("onTertiary")); }
    QColor tertiaryContainer() const { return role(QStringLiteral("tertiaryContainer")); }
    QColor onTertiaryContainer() const { return role(QStringLiteral("onTertiaryContainer")); }
    // Material builds the error palette from a fixed red hue, so the four error roles stay red
    // whichever seed is chosen.
    QColor error() const { return role(QStringLiteral("error")); }
    QColor onError() const { return role(QStringLiteral("onError")); }
    QColor errorContainer() const { return role(QStringLiteral("errorContainer")); }
    QColor onErrorContainer() const { return role(QStringLiteral("onErrorContainer")); }
    // Fixed roles keep the same colour in light and dark schemes, unlike primaryContainer, whose
    // tone depends on the mode. Content on primaryFixed or primaryFixedDim takes onPrimaryFixed,
    // or onPrimaryFixedVariant where it should stand out less.
    QColor primaryFixed() const { return role(QStringLiteral("primaryFixed")); }
    QColor primaryFixedDim() const { return role(QStringLiteral("primaryFixedDim")); }
    QColor onPrimaryFixed() const { return role(QStringLiteral("onPrimaryFixed")); }
    QColor onPrimaryFixedVariant() const { return role(QStringLiteral("onPrimaryFixedVariant")); }
    QColor secondaryFixed() const { return role(QStringLiteral("secondaryFixed")); }
    QColor secondaryFixedDim() const { return role(QStringLiteral("secondaryFixedDim")); }
    QColor onSecondaryFixed() const { return role(QStringLiteral("onSecondaryFixed")); }
    QColor onSecondaryFixedVariant() const
    {
        return role(QStringLiteral("onSecondaryFixedVariant"));
    }
    QColor tertiaryFixed() const { return role(QStringLiteral("tertiaryFixed")); }
    QColor tertiaryFixedDim() const { return role(QStringLiteral("tertiaryFixedDim")); }
    QColor onTertiaryFixed() const { return role(QStringLiteral("onTertiaryFixed")); }
    QColor onTertiaryFixedVariant() const { return role(QStringLiteral("onTertiaryFixedVariant")); }

    // The literal reads as 0xAARRGGBB: 0x00, 0x96 and 0x88 give red 0, green 150 and blue 136.
    // Being too large for a 32-bit int, it is unsigned and selects QColor's QRgb constructor,
    // which ignores the alpha byte and makes the colour opaque. It equals the seed but is written
    // out separately, so changing kSeed leaves it as it is.
    QColor teal() const { return QColor(0xff009688); }
    QColor teal700() const { return QColor(0xff00796b); }
    // The fixed reds are independent of error(): a change to the scheme moves that role but not
    // these.
    QColor redAccent() const { return QColor(0xffff5252); }
    QColor redAccent700() const { return QColor(0xffd50000); }
    QColor red700() const { return QColor(0xffd32f2f); }
    QColor blue700() const { return QColor(0xff1976d2); }
    QColor darkOrange() const { return QColor(0xffef6c00); } // orange 800

private:
    QColor m_seed;
    // Written only by the constructor. role() reads it with value(), which adds no entry for an
    // unknown name, so lookups leave the table unchanged.
    QHash<QString, QColor> m_roles;
};

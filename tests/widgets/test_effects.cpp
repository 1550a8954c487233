// The shader effects of Ostrel.Widgets (GradientBox, BoxShadow, SoftShadow) in a real window:
// their precompiled shaders load without a warning and draw the expected colours.

#include "support/window_capture.h"

#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <functional>

Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)

namespace {

// Each effect over a mid-grey window, in colours easy to tell apart from it.
const QByteArray Scene = R"(
import QtQuick
import Ostrel.Widgets

Window {
    id: window
    width: 480
    height: 380
    visible: true
    color: "#808080"

    property real fade: 1
    property string label: "M"

    // Red at the top left to blue at the bottom right; square top corners, round lower ones.
    GradientBox {
        x: 20; y: 20; width: 160; height: 100
        startColor: "#ff0000"
        endColor: "#0000ff"
        bottomLeftRadius: 30
        bottomRightRadius: 30
    }

    // A white box with a black shadow below it.
    Item {
        x: 240; y: 40; width: 160; height: 60
        BoxShadow {
            anchors.fill: parent
            radius: 16
            verticalOffset: 3
            blur: 8
            color: "black"
        }
        Rectangle { anchors.fill: parent; radius: 16; color: "white" }
    }

    // A green glow around a circle that is itself transparent.
    BoxShadow {
        x: 80; y: 220; width: 100; height: 100
        radius: 50
        blur: 60
        color: "#00ff00"
    }

    // White text with a black shadow, in a fading parent as on the splash.
    Item {
        x: 240; y: 180; width: 220; height: text.height
        opacity: window.fade
        SoftShadow {
            anchors.fill: text
            source: text
            verticalOffset: 3
            blur: 10
            color: "black"
        }
        Text {
            id: text
            width: parent.width
            text: window.label
            color: "white"
            font.pixelSize: 40
            font.bold: true
        }
    }
}
)";

const QColor Background(0x80, 0x80, 0x80);

int distance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

class EffectsWindow
{
public:
    EffectsWindow()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(Scene);
        if (m_engine.rootObjects().size() == 1)
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    }

    bool ready() const { return window && QTest::qWaitForWindowExposed(window); }

    void set(const char *name, const QVariant &value) const
    {
        window->setProperty(name, value);
        QTest::qWait(50);
    }

    // The scene as drawn now, after a few frames for the effects' offscreen passes.
    QImage grab(const QString &name) const { return captureWindow(window, name); }

    // Every shader effect of the scene, the effects' inner ones included.
    QList<QQuickItem *> shaderEffects() const
    {
        QList<QQuickItem *> found;
        std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
            if (item->inherits("QQuickShaderEffect"))
                found << item;
            const QList<QQuickItem *> children = item->childItems();
            for (QQuickItem *child : children)
                visit(child);
        };
        visit(window->contentItem());
        return found;
    }

    QQuickWindow *window = nullptr;

private:
    QQmlApplicationEngine m_engine;
};

// The bounding box of the near-white pixels within `area`.
QRect whiteBounds(const QImage &image, const QRect &area)
{
    QRect bounds;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() > 230 && c.green() > 230 && c.blue() > 230)
                bounds |= QRect(x, y, 1, 1);
        }
    }
    return bounds;
}

// Mean grey level of the row `y` between the columns `left` and `right`.
double rowLevel(const QImage &image, int y, int left, int right)
{
    double sum = 0;
    for (int x = left; x <= right; ++x)
        sum += qGray(image.pixel(x, y));
    return sum / (right - left + 1);
}

const QRect TextArea(240, 180, 220, 60);

} // namespace

class TestEffects : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void shadersLoadWithoutWarnings();
    void gradientRunsCornerToCornerInsideItsCorners();
    void boxShadowFallsBelowAndFades();
    void glowFadesOutward();
    void textShadowSurvivesAFadeAndFollowsItsSource();
};

void TestEffects::init()
{
    // A shader not found or not compiled only warns: any warning fails.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
}

void TestEffects::shadersLoadWithoutWarnings()
{
    EffectsWindow w;
    QVERIFY(w.ready());
    w.grab(QStringLiteral("effects"));
    const QList<QQuickItem *> effects = w.shaderEffects();
    // The gradient, the two shadows' and the text shadow's two passes.
    QCOMPARE(effects.size(), 5);
    // Qt 6.4 leaves some at Uncompiled although they draw (the pixels below tell); none failed.
    for (QQuickItem *effect : effects) {
        const QMetaEnum status =
            effect->metaObject()->enumerator(effect->metaObject()->indexOfEnumerator("Status"));
        QVERIFY(qstrcmp(status.valueToKey(effect->property("status").toInt()), "Error") != 0);
    }
}

void TestEffects::gradientRunsCornerToCornerInsideItsCorners()
{
    EffectsWindow w;
    QVERIFY(w.ready());
    const QImage image = w.grab(QStringLiteral("effects-gradient"));

    // The box is at (20, 20), 160 x 100.
    const QColor topLeft = image.pixelColor(21, 21);
    QVERIFY2(topLeft.red() > 240 && topLeft.blue() < 15, qPrintable(topLeft.name()));
    const QColor nearBottomRight = image.pixelColor(165, 105);
    QVERIFY2(nearBottomRight.blue() > 200 && nearBottomRight.red() < 55,
             qPrintable(nearBottomRight.name()));
    // Halfway along the diagonal, half of each.
    const QColor middle = image.pixelColor(100, 70);
    QVERIFY2(std::abs(middle.red() - middle.blue()) < 20 && middle.green() < 10,
             qPrintable(middle.name()));
    // Lines of one colour at 45 degrees, although the box is wider than high.
    const QColor onDiagonal = image.pixelColor(80, 40);
    QVERIFY2(distance(onDiagonal, image.pixelColor(40, 80)) <= 3, qPrintable(onDiagonal.name()));
    QVERIFY(distance(onDiagonal, image.pixelColor(60, 60)) <= 3);
    // Square top corners; the lower ones rounded away to the window behind.
    QVERIFY(distance(image.pixelColor(179, 20), Background) > 150);
    QVERIFY(distance(image.pixelColor(20, 20), Background) > 150);
    QCOMPARE(image.pixelColor(20, 119), Background);
    QCOMPARE(image.pixelColor(179, 119), Background);
    // The rounded edge is antialiased: pixels on it are partly the window's grey (the gradient
    // has no green at all).
    int blended = 0;
    for (int y = 95; y < 120; ++y) {
        for (int x = 20; x < 50; ++x) {
            const int green = image.pixelColor(x, y).green();
            blended += green > 16 && green < 112;
        }
    }
    QVERIFY2(blended >= 10, qPrintable(QString::number(blended)));
}

void TestEffects::boxShadowFallsBelowAndFades()
{
    EffectsWindow w;
    QVERIFY(w.ready());
    const QImage image = w.grab(QStringLiteral("effects-box-shadow"));

    // The box is at (240, 40), 160 x 60; the shadow is 3 px lower.
    const int below = qGray(image.pixel(320, 102));
    const int above = qGray(image.pixel(320, 37));
    QVERIFY2(below < 100, qPrintable(QString::number(below)));
    QVERIFY2(below < above - 20, qPrintable(QStringLiteral("%1 %2").arg(below).arg(above)));
    // Darkest next to the box, gone a blur radius further on.
    QVERIFY(qGray(image.pixel(320, 101)) < qGray(image.pixel(320, 104)));
    QVERIFY(qGray(image.pixel(320, 104)) < qGray(image.pixel(320, 106)));
    QCOMPARE(image.pixelColor(320, 115), Background);
    QCOMPARE(image.pixelColor(320, 30), Background);
    // The same on the left and the right.
    QVERIFY(std::abs(qGray(image.pixel(237, 70)) - qGray(image.pixel(402, 70))) <= 2);
    QVERIFY(qGray(image.pixel(237, 70)) < 120);
    // Drawn beneath the box.
    QCOMPARE(image.pixelColor(320, 70), QColor(Qt::white));
}

void TestEffects::glowFadesOutward()
{
    EffectsWindow w;
    QVERIFY(w.ready());
    const QImage image = w.grab(QStringLiteral("effects-glow"));

    // The circle's centre is (130, 270), between pixels, its radius 50; the glow is green.
    // green(d, e) is the pixel whose centre is d + 0.5 px right of it and e + 0.5 px below.
    const auto green = [&](int dx, int dy) {
        const QColor c =
            image.pixelColor(dx >= 0 ? 130 + dx : 129 + dx, dy >= 0 ? 270 + dy : 269 + dy);
        return c.green() - c.red();
    };
    QVERIFY2(green(0, 0) > 100, qPrintable(QString::number(green(0, 0))));
    int previous = green(0, 0);
    for (int d : {30, 50, 70, 90}) {
        // Outward in each direction, and the same all around (up to the few rows the shader
        // integrates vertically).
        const int right = green(d, 0);
        QVERIFY2(right < previous, qPrintable(QStringLiteral("%1 px").arg(d)));
        for (int other : {green(-d, 0), green(0, d), green(0, -d)})
            QVERIFY2(std::abs(right - other) <= 8,
                     qPrintable(QStringLiteral("%1 px: %2 %3").arg(d).arg(right).arg(other)));
        previous = right;
    }
    QVERIFY(green(50, 0) > 10);
    // Round: along the diagonal it fades as along the axes.
    QVERIFY(std::abs(green(49, 49) - green(69, 0)) <= 8);
    QVERIFY(green(115, 0) <= 1);
}

void TestEffects::textShadowSurvivesAFadeAndFollowsItsSource()
{
    EffectsWindow w;
    QVERIFY(w.ready());
    // Drawn first while invisible, then faded in: the cached blur must still be there.
    w.set("fade", 0.0);
    w.grab(QStringLiteral("effects-text-hidden"));
    w.set("fade", 1.0);
    QImage image = w.grab(QStringLiteral("effects-text"));

    QRect glyphs = whiteBounds(image, TextArea);
    QVERIFY(glyphs.isValid());
    const auto check = [&](const QRect &g) {
        // Below the glyphs (offset 3) darker than above them; nothing far below.
        const double below = rowLevel(image, g.bottom() + 3, g.left(), g.right());
        const double above = rowLevel(image, g.top() - 3, g.left(), g.right());
        QVERIFY2(below < 112, qPrintable(QString::number(below)));
        QVERIFY2(below < above - 12, qPrintable(QStringLiteral("%1 %2").arg(below).arg(above)));
        QCOMPARE(rowLevel(image, g.bottom() + 20, g.left(), g.right()), 128.0);
    };
    check(glyphs);
    // Right of the one letter, no shadow yet.
    const int right = glyphs.right() + 60;
    QCOMPARE(rowLevel(image, glyphs.bottom() + 3, right - 10, right + 10), 128.0);

    // A longer text: the shadow is blurred again and reaches under the new letters.
    w.set("label", QStringLiteral("MMMMM"));
    image = w.grab(QStringLiteral("effects-text-changed"));
    glyphs = whiteBounds(image, TextArea);
    QVERIFY(glyphs.right() > right + 10);
    check(glyphs);
    QVERIFY(rowLevel(image, glyphs.bottom() + 3, right - 10, right + 10) < 115);
}

QTEST_MAIN(TestEffects)
#include "test_effects.moc"

// The Theme singleton as QML sees it: every scheme role is a property holding the dark teal
// scheme's colour, and `import Ostrel.Theme` reaches it.

#include "platform/theme/color_scheme.h"
#include "platform/theme/theme.h"

#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <memory>
// Checks a Theme object against the scheme generated from one seed colour by walking the scheme's
// role names through the meta-object, then loads a small QML document that binds one role and
// compares it with the C++ getter. ColorHolder carries the bound colour from QML back to the test.
// The plugin import links the static Ostrel.Theme module into this executable, so that the QML
// import can be resolved.
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)

class ColorHolder : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariant color MEMBER m_color)

private:
    QVariant m_color;
};

class ThemeTest : public QObject
{
    Q_OBJECT

private slots:
    void everyRoleIsAConstantProperty();
    void qmlReachesTheSingleton();
};

void ThemeTest::everyRoleIsAConstantProperty()
{
    // The second test never uses this scheme, so a change of seed here has to match the seed that
    // Theme itself uses, which the last check compares.
    const m3::ColorScheme scheme = m3::tonalSpotScheme(0xff009688, /*dark=*/true);
    Theme theme;
    const QMetaObject *meta = theme.metaObject();
    // Mismatches are gathered rather than failed one by one, so a single run names all the wrong
    // roles.
    QStringList problems;
    for (const auto &[name, argb] : scheme.roles) {
        const int index = meta->indexOfProperty(name.c_str());
        if (index < 0) {
            problems << QStringLiteral("no property %1").arg(QString::fromStdString(name));
            continue;
        }
        const QMetaProperty property = meta->property(index);
        const QColor value = property.read(&theme).value<QColor>();
        // fromRgba() keeps the alpha byte of the ARGB number, so a role with the right hue but
        // another opacity is reported too.
        if (!property.isConstant() || value != QColor::fromRgba(argb)) {
            problems << QStringLiteral("%1: %2%3, scheme %4")
                            .arg(QString::fromStdString(name), value.name(QColor::HexArgb),
                                 property.isConstant() ? QString()
                                                       : QStringLiteral(" (not constant)"),
                                 QColor::fromRgba(argb).name(QColor::HexArgb));
        }
    }
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(u"\n")));
    QCOMPARE(theme.seed(), QColor(0xff009688));
}

void ThemeTest::qmlReachesTheSingleton()
{
    // The root is our own type so that the document needs no other QML module.
    qmlRegisterType<ColorHolder>("ThemeTest", 1, 0, "ColorHolder");
    QQmlEngine engine;
    QQmlComponent component(&engine);
    component.setData("import ThemeTest\n"
                      "import Ostrel.Theme\n"
                      "ColorHolder { color: Theme.surfaceContainerHigh }\n",
                      QUrl(QStringLiteral("qrc:/theme_test.qml")));
    const std::unique_ptr<QObject> object(component.create());
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("color").value<QColor>(), Theme().surfaceContainerHigh());
}

QTEST_GUILESS_MAIN(ThemeTest)
#include "test_theme.moc"

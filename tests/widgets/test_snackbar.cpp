// The message bar in a real window: a message of several lines grows the bar to hold all of
// it above the window's bottom edge, with and without an action.

#include "support/material_window.h"
#include "support/window_capture.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

// The QML modules are static plugins, so naming them here links them into the test and registers
// them; without that the engine could not resolve the import below.
Q_IMPORT_QML_PLUGIN(Ostrel_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Ostrel_ThemePlugin)

class TestSnackbar : public QObject
{
    Q_OBJECT

private slots:
    // Qt Quick Controls fixes its style when first loaded, so this has to run before any row
    // creates an engine.
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    // The lines column is an exact count, so it holds only for the width and font that the test
    // window gives the text.
    void messagesFitInTheBar_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("lines");
        QTest::newRow("one line") << "Password copied to clipboard!"
                                  << "" << 1;
        QTest::newRow("two lines")
            << "GitHub was also changed on another device; its version is in the history"
            << "" << 2;
        QTest::newRow("two lines beside an action")
            << "Removed \"The Very Long Name Of A Small Neighbourhood Bakery\""
            << "Undo" << 2;
    }

    void messagesFitInTheBar()
    {
        QFETCH(QString, message);
        QFETCH(QString, action);
        QFETCH(int, lines);

        QQmlApplicationEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        engine.loadData(materialWindow(QStringLiteral("import Ostrel.Widgets"),
                                       QStringLiteral("Snackbar { objectName: \"bar\" }")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window && QTest::qWaitForWindowExposed(window));
        QObject *bar = window->findChild<QObject *>(QStringLiteral("bar"));
        QVERIFY(bar);

        // Untyped parameters of a QML function are QVariants to the meta-object system, so both
        // strings are passed as such or the call would find no match.
        QVERIFY(QMetaObject::invokeMethod(bar, "showWithAction", Q_ARG(QVariant, message),
                                          Q_ARG(QVariant, action)));
        QTRY_VERIFY(bar->property("opened").toBool());
        auto *content = bar->property("contentItem").value<QQuickItem *>();
        QVERIFY(content);
        auto *text = content->findChild<QQuickItem *>(QStringLiteral("snackbarText"));
        QVERIFY(text);
        // Waiting for the wrapped line count first means contentHeight is read from the final
        // layout.
        QTRY_COMPARE(text->property("lineCount").toInt(), lines);
        const qreal textHeight = text->property("contentHeight").toReal();
        QTRY_VERIFY(text->height() >= textHeight);
        // Maps the end of the laid-out text, not of its item, to window coordinates: text starting
        // at y 400 and 40 high ends at 440, which fits a window 480 high.
        const QPointF bottom = text->mapToScene(QPointF(0, textHeight));
        QVERIFY2(bottom.y() <= window->height(),
                 qPrintable(QStringLiteral("the text ends at %1 in a window %2 high")
                                .arg(bottom.y())
                                .arg(window->height())));
        QVERIFY(bar->property("height").toReal() >= textHeight);
        // The suffix keeps the two-line rows apart: snackbar_2 and snackbar_2_action.
        captureWindow(window, QStringLiteral("snackbar_") + QString::number(lines) +
                                  (action.isEmpty() ? "" : "_action"));
    }
};

QTEST_MAIN(TestSnackbar)
#include "test_snackbar.moc"

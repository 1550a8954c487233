#pragma once

#include "firebase/firebase_app.h"
#include "screens/home_screen_state.h"
#include "support/window_driver.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTest>
#include <memory>

// The program's own window (Main.qml) over a new default application, as a run of the program
// has them, driven as a person would. Failures fail the calling test.
class ProgramWindow : public WindowDriver
{
public:
    ~ProgramWindow() { end(); }

    // Ends an earlier run, then starts one over `options`: a fresh default application (an
    // account kept in the keyring is restored as at a start) and a new window.
    void start(const FirebaseOptions &options)
    {
        end();
        FirebaseApp::initializeApp(options);
        m_engine = std::make_unique<QQmlApplicationEngine>();
        m_engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine->load(QUrl(QStringLiteral("qrc:/qt/qml/Ostrel/App/Main.qml")));
        QVERIFY(!m_engine->rootObjects().isEmpty());
        window = qobject_cast<QQuickWindow *>(m_engine->rootObjects().first());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }

    // start(), with the window made active: shortcuts go to the active window only.
    void startActive(const FirebaseOptions &options)
    {
        start(options);
        if (QTest::currentTestFailed())
            return;
        window->requestActivate();
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // The window first, then the application it used.
    void end()
    {
        m_engine.reset();
        window = nullptr;
        FirebaseApp::reset();
    }

    // Clicks into the field, empties it and types `text` key by key.
    void type(const QString &name, const QString &text) const
    {
        QVERIFY2(click(name), qPrintable(name));
        QQuickItem *item = onScreen(name);
        QTRY_VERIFY(item->hasActiveFocus());
        QTest::keySequence(window, QKeySequence::SelectAll);
        QTest::keyClick(window, Qt::Key_Backspace);
        typeText(text);
        QCOMPARE(item->property("text").toString(), text);
    }

    // On the lock screen: types `master` and waits for the open vault, its screen settled.
    void unlockWith(const QString &master) const
    {
        type(QStringLiteral("masterPasswordField"), master);
        if (QTest::currentTestFailed())
            return;
        QTest::keyClick(window, Qt::Key_Return);
        QVERIFY2(waitFor(QStringLiteral("homeScreen"), 10000), "the master password did not open");
        QVERIFY(waitForTheStack());
    }

    // Waits until the screen stack has stopped moving: it takes no input while it moves.
    bool waitForTheStack(int timeout = 5000) const
    {
        QObject *root = window->findChild<QObject *>(QStringLiteral("appRoot"));
        QObject *stack = root ? root->property("stack").value<QObject *>() : nullptr;
        return stack &&
               QTest::qWaitFor([stack] { return !stack->property("busy").toBool(); }, timeout);
    }

    // The state of the home screen shown, if one is.
    HomeScreenState *homeState() const
    {
        QQuickItem *home = onScreen(QStringLiteral("homeScreen"));
        return home
                   ? qobject_cast<HomeScreenState *>(home->property("homeState").value<QObject *>())
                   : nullptr;
    }

private:
    std::unique_ptr<QQmlApplicationEngine> m_engine;
};

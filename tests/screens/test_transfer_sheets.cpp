// The import and export sheets in a real window, opened from the home screen's bar, over the
// Auth and Firestore emulators with a real account and the real keyring. The file dialog is the
// platform's: the tests give the sheets a path as the dialog would.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "screens/export_sheet_state.h"
#include "screens/home_screen_state.h"
#include "screens/import_sheet_state.h"
#include "services/import_fixtures.h"
#include "services/master_key_store.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/material_window.h"
#include "support/window_capture.h"
#include "support/window_driver.h"

#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTest>

namespace {

const QString MasterPassword = QStringLiteral("window master 42");

AuthClient *auth()
{
    return FirebaseApp::instance()->auth();
}

// The home screen alone in a window, as the program shows it after the lock.
class VaultWindow : public WindowDriver
{
public:
    VaultWindow()
    {
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow({}, QStringLiteral(R"(
    StackView {
        anchors.fill: parent
        initialItem: "qrc:/qt/qml/Ostrel/Screens/HomeScreen.qml"
    })"),
                                         QSize(560, 820)));
        if (!m_engine.rootObjects().isEmpty())
            window = qobject_cast<QQuickWindow *>(m_engine.rootObjects().first());
    }
    bool ready() const
    {
        return window && QTest::qWaitForWindowExposed(window) && waitFor("homeScreen");
    }
    QString text(const QString &name) const
    {
        QQuickItem *item = onScreen(name);
        return item ? item->property("text").toString() : QStringLiteral("<not shown>");
    }
    // The sheet (a popup, not an item) while it is shown.
    QObject *sheet(const QString &name) const
    {
        for (QObject *popup : window->findChildren<QObject *>(name)) {
            if (popup->property("visible").toBool())
                return popup;
        }
        return nullptr;
    }
    // The sheet's state once the bar menu's item `item` has opened it.
    template <typename State> State *open(const QString &item, const QString &name) const
    {
        if (!click(QStringLiteral("transferButton")) || !waitFor(item) || !click(item) ||
            !QTest::qWaitFor([&] { return sheet(name) != nullptr; }))
            return nullptr;
        settle();
        return sheet(name)->findChild<State *>();
    }

private:
    QQmlApplicationEngine m_engine;
};

} // namespace

class TestTransferSheets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void importShowsThePreviewThenWrites();
    void exportAsksTheMasterPasswordAndWarns();

private:
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    int m_accounts = 0;
};

void TestTransferSheets::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QCOMPARE(outcomeOf(MasterKeyStore().write(MasterPassword)), QString());
}

void TestTransferSheets::init()
{
    startFreshApp(m_options);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(outcomeOf(auth()->createUserWithEmailAndPassword(
                 QStringLiteral("sheets%1@example.com").arg(++m_accounts), "pw-123456")),
             QString());
}

void TestTransferSheets::cleanupTestCase()
{
    outcomeOf(MasterKeyStore().deleteKey());
    endApp();
}

void TestTransferSheets::importShowsThePreviewThenWrites()
{
    VaultWindow vault;
    QVERIFY(vault.ready());
    auto *state = vault.open<ImportSheetState>("importBarButton", "importSheet");
    QVERIFY(state);
    QVERIFY(vault.onScreen("chooseFileButton"));
    QVERIFY(!vault.onScreen("importButton"));

    state->openPath(importFixturePath("protonpass.csv"));
    QVERIFY(vault.waitFor("importPreview", OperationTimeoutMs));
    QTest::mouseMove(vault.window, QPoint(8, vault.window->height() - 8)); // no tooltip
    QTest::qWait(300); // the sheet's own transitions
    captureWindow(vault.window, "import-preview");
    QCOMPARE(vault.text("importButton"), "Import 3 entries");
    QCOMPARE(vault.text("rejectedDetails"),
             "Line 5: a Proton Pass \"creditCard\" item; only logins and notes are imported");
    QVERIFY(vault.onScreen("totpNote")
                ->property("text")
                .toString()
                .startsWith("1 TOTP secret will not be kept"));

    QVERIFY(vault.click("importButton"));
    QVERIFY(vault.waitFor("importSummary", OperationTimeoutMs));
    QCOMPARE(vault.text("importSummary"),
             "3 added, 0 skipped as duplicates, 1 rejected, 0 failed.");
    QTest::qWait(300);
    captureWindow(vault.window, "import-done");
    QVERIFY(vault.click("importDoneButton"));
    QTRY_VERIFY(!vault.sheet("importSheet"));
    // The home screen's list shows them through its own query.
    auto *home = vault.window->findChild<HomeScreenState *>();
    QVERIFY(home);
    QTRY_COMPARE_WITH_TIMEOUT(home->entries()->rowCount(), 3, OperationTimeoutMs);
}

void TestTransferSheets::exportAsksTheMasterPasswordAndWarns()
{
    VaultWindow vault;
    QVERIFY(vault.ready());
    auto *state = vault.open<ExportSheetState>("exportBarButton", "exportSheet");
    QVERIFY(state);
    QCOMPARE(vault.text("exportWarning"), ExportSheetState::Warning);
    QVERIFY(!vault.onScreen("exportButton"));
    QTest::qWait(300);
    captureWindow(vault.window, "export-locked");

    QVERIFY(vault.click("exportMasterField"));
    vault.typeText("wrong");
    QVERIFY(vault.click("exportUnlockButton"));
    QTRY_COMPARE_WITH_TIMEOUT(vault.text("exportMessage"), "Access Denied: Incorrect Password",
                              OperationTimeoutMs);
    QVERIFY(!vault.onScreen("exportButton"));

    QVERIFY(vault.click("exportMasterField"));
    QTest::keySequence(vault.window, QKeySequence::SelectAll);
    vault.typeText(MasterPassword);
    QTest::keyClick(vault.window, Qt::Key_Return);
    QVERIFY(vault.waitFor("exportButton", OperationTimeoutMs));
    QCOMPARE(state->stage(), ExportSheetState::Stage::Unlocked);
    QTest::qWait(300);
    captureWindow(vault.window, "export-unlocked");
}

QTEST_MAIN(TestTransferSheets)
#include "test_transfer_sheets.moc"

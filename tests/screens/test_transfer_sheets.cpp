// The import and export sheets in a real window, opened from the home screen's bar, over the
// Auth and Firestore emulators with a real account and the real keyring. Files are chosen in the
// real file dialog (Qt Quick's own here, as on any desktop without a native one), as a person
// would: Ctrl+L, the path typed, Enter. Where a test is about the sheet, not the dialog, it
// hands the sheet a path as the dialog would.

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "screens/export_sheet_state.h"
#include "screens/home_screen_state.h"
#include "screens/import_sheet_state.h"
#include "services/import_fixtures.h"
#include "services/master_key_store.h"
#include "services/vault_import.h"
#include "support/fresh_app.h"
#include "support/futures.h"
#include "support/material_window.h"
#include "support/vault_fixture.h"
#include "support/window_capture.h"
#include "support/window_driver.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQmlAbstractUrlInterceptor>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

namespace {

const QString MasterPassword = QStringLiteral("window master 42");

// Stands for a machine without a module the file dialog needs: the dialog's QML names one that
// does not exist.
class DialogWithoutItsModule : public QQmlAbstractUrlInterceptor
{
public:
    explicit DialogWithoutItsModule(const QString &folder) : m_folder(folder) {}
    QUrl intercept(const QUrl &url, DataType type) override
    {
        if (type != QmlFile || !url.path().endsWith(QLatin1String("/quickimpl/qml/FileDialog.qml")))
            return url;
        const QString file = m_folder + QStringLiteral("/FileDialog.qml");
        QFile qml(file);
        if (qml.open(QIODevice::WriteOnly))
            qml.write("import Ostrel.NotInstalled\nimport QtQuick\nItem {}\n");
        return QUrl::fromLocalFile(file);
    }

private:
    QString m_folder;
};

// The home screen alone in a window, as the program shows it after the lock; its lock takes it
// away at once, with all it holds, as the program's does.
class VaultWindow : public WindowDriver
{
public:
    explicit VaultWindow(QQmlAbstractUrlInterceptor *interceptor = nullptr)
    {
        if (interceptor)
            m_engine.addUrlInterceptor(interceptor);
        m_engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        m_engine.loadData(materialWindow(HomeScreenImports + QStringLiteral("\nimport Ostrel.App"),
                                         QStringLiteral(R"(
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: Component {
            HomeScreen {
                session: VaultSession {}
                onLockRequested: vaultLock.lock()
            }
        }
    }
    VaultLock {
        id: vaultLock
        armed: true
        onLockRequested: stack.clear(StackView.Immediate)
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

    // Qt Quick's file dialog while it is shown.
    QObject *fileDialog() const
    {
        for (QObject *object : window->findChildren<QObject *>()) {
            if (object->inherits("QQuickFileDialogImpl") && object->property("visible").toBool())
                return object;
        }
        return nullptr;
    }
    QString dialogFolder() const
    {
        QObject *dialog = fileDialog();
        return dialog ? dialog->property("currentFolder").toUrl().toLocalFile() : QString();
    }
    // Chooses `path` in the open file dialog as a person who knows it would: Ctrl+L opens the
    // location field, the path is typed over what it shows, Enter takes it.
    // `capture` names a screenshot of the dialog with the path typed.
    bool typeInFileDialog(const QString &path, const QString &capture = {}) const
    {
        if (!QTest::qWaitFor([&] { return fileDialog() && onScreen("fileDialogListView"); }))
            return false;
        settle();
        QTest::keyClick(window, Qt::Key_L, Qt::ControlModifier);
        QQuickItem *field = window->activeFocusItem();
        if (!field || !field->inherits("QQuickTextField") || !field->isVisible()) {
            qWarning() << "Ctrl+L did not open the location field; focus is on" << field;
            return false;
        }
        QTest::keySequence(window, QKeySequence::SelectAll);
        typeText(path);
        if (!capture.isEmpty())
            captureWindow(window, capture);
        QTest::keyClick(window, Qt::Key_Return);
        return QTest::qWaitFor([&] { return !fileDialog(); });
    }

private:
    QQmlApplicationEngine m_engine;
};

// A Chrome file of tiny rows, each its own entry, just under the size limit: millions of rows,
// read for many seconds.
QString tinyRowsFile(const QTemporaryDir &dir)
{
    const QString path = dir.filePath(QStringLiteral("tiny-rows.csv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write("name,url,username,password,note\n");
    for (qint64 row = 0;;) {
        QByteArray chunk;
        for (int k = 0; k < 10'000; ++k, ++row)
            chunk += "n" + QByteArray::number(row) + ",,,p,\n";
        if (file.size() + chunk.size() > VaultImport::MaxFileBytes)
            break;
        file.write(chunk);
    }
    return path;
}

// Hands the sheet a path from the event loop, as its file dialog does.
void chooseLater(ImportSheetState *state, const QString &path)
{
    QMetaObject::invokeMethod(state, "openPath", Qt::QueuedConnection, Q_ARG(QString, path));
}

// Whether the worker threads are done within `ms`: a reading cancelled stops at the next row.
bool workersDone(int ms)
{
    return QThreadPool::globalInstance()->waitForDone(ms);
}

} // namespace

class TestTransferSheets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void importShowsThePreviewThenWrites();
    void readingAHugeFileLeavesTheWindowAnsweringAndLockable();
    void cancelStopsTheReading();
    void authenticatorExportIsPasted();
    void exportAsksTheMasterPasswordAndWarns();
    void filesAreChosenInTheRealDialog();
    void aDialogThatCannotLoadLeavesAPathField();

private:
    const FirebaseOptions m_options = FirebaseOptions::buildDefaults();
    QTemporaryDir m_dir;
    QString m_tinyRows;
    int m_accounts = 0;
};

void TestTransferSheets::initTestCase()
{
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QVERIFY2(m_options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
    QCOMPARE(outcomeOf(MasterKeyStore().write(MasterPassword)), QString());
    QVERIFY(m_dir.isValid());
    m_tinyRows = tinyRowsFile(m_dir);
    QVERIFY(!m_tinyRows.isEmpty());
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
    captureWindow(vault.window, "import-preview");
    QCOMPARE(vault.text("importButton"), "Import 3 entries");
    QCOMPARE(vault.text("rejectedDetails"),
             "Line 5: a Proton Pass \"creditCard\" item; only logins and notes are imported");
    // Its secret is kept: nothing to say about it.
    QVERIFY(!vault.onScreen("totpNote"));

    QVERIFY(vault.click("importButton"));
    QVERIFY(vault.waitFor("importSummary", OperationTimeoutMs));
    QCOMPARE(vault.text("importSummary"),
             "3 added, 0 skipped as duplicates, 1 rejected, 0 failed.");
    captureWindow(vault.window, "import-done");
    QVERIFY(vault.click("importDoneButton"));
    QTRY_VERIFY(!vault.sheet("importSheet"));
    // The home screen's list shows them through its own query.
    auto *home = vault.window->findChild<HomeScreenState *>();
    QVERIFY(home);
    QTRY_COMPARE_WITH_TIMEOUT(home->entries()->rowCount(), 3, OperationTimeoutMs);

    // The entry that came with a secret shows its code once opened.
    home->setSearchText("calendar");
    QTRY_COMPARE(home->entries()->rowCount(), 1);
    // The list lays its cards out anew for the search first.
    QTRY_VERIFY(vault.click("cardHeader"));
    QTRY_VERIFY_WITH_TIMEOUT(vault.onScreen("codeText"), OperationTimeoutMs);
    QVERIFY2(QRegularExpression("^\\d{3} \\d{3}$").match(vault.text("codeText")).hasMatch(),
             qPrintable(vault.text("codeText")));
}

// A file of millions of tiny rows is read on a worker: the window keeps answering (its events
// handled within a bound, not after the reading), shows where the reading is, and a lock
// (Ctrl+L, as the idle time, the screen lock or sleep would ask for one) locks at once: the
// sheet goes, and the worker stops at its next row.
void TestTransferSheets::readingAHugeFileLeavesTheWindowAnsweringAndLockable()
{
    // As with a screen reader running.
    QAccessible::setActive(true);
    const auto inactive = qScopeGuard([] { QAccessible::setActive(false); });
    VaultWindow vault;
    QVERIFY(vault.ready());
    QSignalSpy locks(vault.onScreen("homeScreen"), SIGNAL(lockRequested()));
    QPointer<ImportSheetState> state =
        vault.open<ImportSheetState>("importBarButton", "importSheet");
    QVERIFY(state);
    chooseLater(state, m_tinyRows);
    QVERIFY(QTest::qWaitFor([&] { return state->readProgress() > 0; }, OperationTimeoutMs));

    qint64 longestGap = 0;
    int ticks = 0;
    QElapsedTimer sinceLast;
    QTimer ticker;
    ticker.setInterval(10);
    connect(&ticker, &QTimer::timeout, [&] {
        longestGap = std::max(longestGap, sinceLast.restart());
        ++ticks;
    });
    sinceLast.start();
    ticker.start();
    QVERIFY(QTest::qWaitFor(
        [&] { return ticks >= 100 || state->stage() != ImportSheetState::Stage::Reading; },
        OperationTimeoutMs));
    ticker.stop();
    QCOMPARE(state->stage(), ImportSheetState::Stage::Reading);
    QVERIFY2(longestGap < 1000,
             qPrintable(QStringLiteral("an event waited %1 ms").arg(longestGap)));

    // Where it is, named for screen readers, with Cancel beside it.
    QQuickItem *bar = vault.onScreen("readProgress");
    QVERIFY(bar);
    QTRY_VERIFY(!bar->property("indeterminate").toBool());
    QCOMPARE(accessibleName(vault.onScreen("readingLabel")), "Reading tiny-rows.csv…");
    QCOMPARE(accessibleName(bar), "Reading progress");
    QCOMPARE(accessibleName(vault.onScreen("importCancelButton")), "Cancel");
    captureWindow(vault.window, "import-reading");

    QTest::keyClick(vault.window, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(locks.count(), 1);
    QTRY_VERIFY(!vault.onScreen("homeScreen"));
    QTRY_VERIFY(!state);
    QVERIFY(workersDone(5000));
}

// Cancel while reading stops the worker and goes back to the choice; what it would still have
// sent never shows, and the next file is read as usual.
void TestTransferSheets::cancelStopsTheReading()
{
    VaultWindow vault;
    QVERIFY(vault.ready());
    auto *state = vault.open<ImportSheetState>("importBarButton", "importSheet");
    QVERIFY(state);
    chooseLater(state, m_tinyRows);
    QTRY_VERIFY(state->readProgress() > 0);
    QVERIFY(vault.click("importCancelButton"));
    QCOMPARE(state->stage(), ImportSheetState::Stage::Choosing);
    QVERIFY(workersDone(5000));
    QVERIFY(vault.waitFor("chooseFileButton"));

    // A small file cancelled at once: its plan, ready or not, is not shown.
    state->openPath(importFixturePath("protonpass.csv"));
    state->cancel();
    QVERIFY(workersDone(5000));
    QCoreApplication::processEvents();
    QCOMPARE(state->stage(), ImportSheetState::Stage::Choosing);

    chooseLater(state, importFixturePath("protonpass.csv"));
    QVERIFY(vault.waitFor("importPreview", OperationTimeoutMs));
    QCOMPARE(vault.text("importButton"), "Import 3 entries");
    QVERIFY(vault.onScreen("sheetCloseButton"));
}

// The authenticator's export link typed into the sheet's hidden field and read with "Read": a
// preview like a file's, each account an entry.
void TestTransferSheets::authenticatorExportIsPasted()
{
    VaultWindow vault;
    QVERIFY(vault.ready());
    auto *state = vault.open<ImportSheetState>("importBarButton", "importSheet");
    QVERIFY(state);
    QVERIFY(!vault.onScreen("migrationReadButton")->isEnabled());
    QFile link(importFixturePath("authenticator.txt"));
    QVERIFY(link.open(QIODevice::ReadOnly));
    QVERIFY(vault.click("migrationField"));
    vault.typeText(QString::fromUtf8(link.readAll()).trimmed());
    QVERIFY(vault.click("migrationReadButton"));
    QVERIFY(vault.waitFor("importPreview", OperationTimeoutMs));
    QCOMPARE(vault.onScreen("formatFigure")->property("value").toString(),
             QStringLiteral("Google Authenticator (export)"));
    QCOMPARE(vault.text("importButton"), "Import 2 entries");
}

void TestTransferSheets::exportAsksTheMasterPasswordAndWarns()
{
    VaultWindow vault;
    QVERIFY(vault.ready());
    auto *state = vault.open<ExportSheetState>("exportBarButton", "exportSheet");
    QVERIFY(state);
    QCOMPARE(vault.text("exportWarning"), ExportSheetState::Warning);
    QVERIFY(!vault.onScreen("exportButton"));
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
    captureWindow(vault.window, "export-unlocked");
}

// Import, then export, each through the dialog; Ctrl+L there opens its location field every
// time and never locks the vault. The dialog starts in Downloads, then where the last file was.
void TestTransferSheets::filesAreChosenInTheRealDialog()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QVERIFY(QDir().mkpath(downloads));
    QTemporaryDir exports;
    QVERIFY(exports.isValid());

    VaultWindow vault;
    QVERIFY(vault.ready());
    QSignalSpy locks(vault.onScreen("homeScreen"), SIGNAL(lockRequested()));
    auto *importing = vault.open<ImportSheetState>("importBarButton", "importSheet");
    QVERIFY(importing);
    QVERIFY(vault.click("chooseFileButton"));
    QVERIFY2(!vault.onScreen("fileDialogProblem"), qPrintable(vault.text("fileDialogProblem")));
    QTRY_COMPARE(vault.dialogFolder(), downloads);
    QVERIFY(vault.typeInFileDialog(importFixturePath("chrome.csv"), "import-file-dialog"));
    QVERIFY(vault.waitFor("importPreview", OperationTimeoutMs));
    QCOMPARE(importing->fileName(), "chrome.csv");

    // A second opening: the same key, now in the folder of the file just read.
    QVERIFY(vault.click("chooseFileButton"));
    QTRY_COMPARE(vault.dialogFolder(), QFileInfo(importFixturePath("chrome.csv")).absolutePath());
    QVERIFY(vault.typeInFileDialog(importFixturePath("protonpass.csv")));
    QTRY_COMPARE(importing->fileName(), "protonpass.csv");
    QVERIFY(vault.click("importButton"));
    QVERIFY(vault.waitFor("importSummary", OperationTimeoutMs));
    QVERIFY(vault.click("importDoneButton"));
    QTRY_VERIFY(!vault.sheet("importSheet"));

    auto *exporting = vault.open<ExportSheetState>("exportBarButton", "exportSheet");
    QVERIFY(exporting);
    QVERIFY(vault.click("exportMasterField"));
    vault.typeText(MasterPassword);
    QTest::keyClick(vault.window, Qt::Key_Return);
    QVERIFY(vault.waitFor("exportButton", OperationTimeoutMs));
    QTRY_COMPARE_WITH_TIMEOUT(exporting->entryCount(), 3, OperationTimeoutMs);
    QVERIFY(vault.click("exportButton"));
    const QString written = exports.filePath(QStringLiteral("vault.csv"));
    QVERIFY(vault.typeInFileDialog(written));
    QTRY_COMPARE_WITH_TIMEOUT(exporting->stage(), ExportSheetState::Stage::Written,
                              OperationTimeoutMs);
    QFile file(written);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll().count('\n'), 4); // the header and three entries

    QCOMPARE(locks.count(), 0);
    // Outside the dialog, Ctrl+L locks as everywhere.
    QTest::keyClick(vault.window, Qt::Key_L, Qt::ControlModifier);
    QCOMPARE(locks.count(), 1);
}

// On a machine without a module the dialog needs, "Choose File" says so and offers a field for
// the path; the program goes on.
void TestTransferSheets::aDialogThatCannotLoadLeavesAPathField()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    DialogWithoutItsModule missing(folder.path());
    VaultWindow vault(&missing);
    QVERIFY(vault.ready());
    auto *state = vault.open<ImportSheetState>("importBarButton", "importSheet");
    QVERIFY(state);
    QVERIFY(vault.click("chooseFileButton"));
    QVERIFY(vault.waitFor("fileDialogProblem"));
    QCOMPARE(vault.text("fileDialogProblem"),
             "The file dialog is not available: module \"Ostrel.NotInstalled\" is not installed");
    QVERIFY(!vault.fileDialog());
    captureWindow(vault.window, "import-no-dialog");

    QVERIFY(vault.click("filePathField"));
    vault.typeText(importFixturePath("protonpass.csv"));
    QTest::keyClick(vault.window, Qt::Key_Return);
    QVERIFY(vault.waitFor("importPreview", OperationTimeoutMs));
    QCOMPARE(vault.text("importButton"), "Import 3 entries");
}

QTEST_MAIN(TestTransferSheets)
#include "test_transfer_sheets.moc"

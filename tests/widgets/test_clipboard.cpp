// The program's clipboard over the display's real one (Xvfb): a copied secret goes again after
// its delay or when asked, and nothing copied since, here or in another program, is touched.

#include "platform/clipboard.h"
#include "widgets/password_card_state.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>
#include <QTextStream>
#include <QWindow>
#include <limits>

using namespace std::chrono_literals;

namespace {

// Set in the environment of a child run, with the text to copy: the child then holds the
// clipboard as another program would, until its stdin closes.
constexpr char OtherProgramVariable[] = "OSTREL_CLIPBOARD_OTHER_TEXT";

const QString Secret = QStringLiteral("c0rrect-h0rse!");
const QString Other = QStringLiteral("copied since");

QClipboard *board()
{
    return QGuiApplication::clipboard();
}

int runOtherProgram(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QGuiApplication::clipboard()->setText(qEnvironmentVariable(OtherProgramVariable));
    QTextStream(stdout) << "ready" << Qt::endl;
    QSocketNotifier closed(0, QSocketNotifier::Read);
    QObject::connect(&closed, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    return app.exec();
}

// Another program that copied a text and keeps it on the clipboard while it runs.
class OtherProgram
{
public:
    bool copy(const QString &text)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(OtherProgramVariable), text);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {});
        return m_process.waitForReadyRead(10'000) &&
               QTest::qWaitFor([&] { return board()->text() == text; }, 10'000);
    }

    ~OtherProgram()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(10'000))
            m_process.kill();
    }

private:
    QProcess m_process;
};

// Stands for a platform that refuses a clear from a program none of whose windows has the
// focus, as Wayland's compositors do: the first `refusals` such clears do nothing. All else
// reaches the display's real clipboard.
class RefusesWithoutFocus final : public ClipboardAccess
{
public:
    explicit RefusesWithoutFocus(int refusals) : m_refusals(refusals) {}

    void clear(QClipboard::Mode mode) override
    {
        if (!QGuiApplication::focusWindow() && refused < m_refusals) {
            ++refused;
            return;
        }
        ClipboardAccess::clear(mode);
    }

    int refused = 0;

private:
    const int m_refusals;
};

// A window of the program's own, given the focus.
bool focusAWindow(QWindow &window)
{
    window.resize(64, 64);
    window.show();
    window.requestActivate();
    return QTest::qWaitForWindowActive(&window);
}

enum class Since
{
    Nothing,
    TextHere,
    TextInAnotherProgram,
    Image,
};

enum class Trigger
{
    Delay,
    ClearSecret,
};

} // namespace

Q_DECLARE_METATYPE(Since)
Q_DECLARE_METATYPE(Trigger)

class TestClipboard : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void clearsOnlyWhatItPutThere_data();
    void clearsOnlyWhatItPutThere();
    void newerCopyRestartsTheDelayAndReplacesTheSecret();
    void changingTheDelayAppliesToTheSecretCopied_data();
    void changingTheDelayAppliesToTheSecretCopied();
    void selectionIsClearedOnlyWhereItHoldsTheSecret_data();
    void selectionIsClearedOnlyWhereItHoldsTheSecret();
    void oneClipboardForTheProgram();
    void secretWithCrLfIsClearedAsThePlatformGivesItBack();
    void refusedClearIsTriedAgainAtFocus_data();
    void refusedClearIsTriedAgainAtFocus();
    void refusedClearIsTriedAgainAfterTheDelay();
};

void TestClipboard::init()
{
    board()->setText(QStringLiteral("before"));
    if (board()->supportsSelection())
        board()->setText(QStringLiteral("before"), QClipboard::Selection);
}

void TestClipboard::clearsOnlyWhatItPutThere_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<Since>("since");
    QTest::addColumn<bool>("cleared");

    for (const Trigger trigger : {Trigger::Delay, Trigger::ClearSecret}) {
        const char *name = trigger == Trigger::Delay ? "delay" : "clearSecret";
        QTest::addRow("%s, nothing copied since", name)
            << trigger << Secret << Since::Nothing << true;
        QTest::addRow("%s, text copied here since", name)
            << trigger << Secret << Since::TextHere << false;
        QTest::addRow("%s, text copied in another program since", name)
            << trigger << Secret << Since::TextInAnotherProgram << false;
    }
    // An image has no text: it is not taken for an empty secret.
    QTest::newRow("clearSecret, an empty text then an image")
        << Trigger::ClearSecret << QString() << Since::Image << false;
}

void TestClipboard::clearsOnlyWhatItPutThere()
{
    QFETCH(Trigger, trigger);
    QFETCH(QString, secret);
    QFETCH(Since, since);
    QFETCH(bool, cleared);

    GuiClipboard clipboard;
    QCOMPARE(clipboard.clearAfter(), 30'000ms);
    constexpr auto Delay = 200ms;
    clipboard.setClearAfter(trigger == Trigger::Delay ? Delay : 0ms);
    clipboard.setSecretText(secret);
    QCOMPARE(board()->text(), secret);

    OtherProgram other;
    QString expected = secret;
    if (since == Since::TextHere) {
        board()->setText(Other);
        expected = Other;
    } else if (since == Since::TextInAnotherProgram) {
        QVERIFY2(other.copy(Other), "the other program did not take the clipboard");
        expected = Other;
    } else if (since == Since::Image) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(Qt::red);
        board()->setImage(image);
    }
    // Still there until the delay is over.
    QCoreApplication::processEvents();
    QCOMPARE(board()->text(), expected);

    if (trigger == Trigger::ClearSecret) {
        clipboard.clearSecret();
    } else if (cleared) {
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);
    } else {
        QTest::qWait(3 * Delay.count());
    }

    const QMimeData *data = board()->mimeData();
    QVERIFY(data);
    if (since == Since::Image) {
        QVERIFY(data->hasImage());
    } else {
        QCOMPARE(data->text(), cleared ? QString() : Other);
        QCOMPARE(data->formats().isEmpty(), cleared);
    }
}

// The delay runs from the latest copy, and only the latest secret is cleared.
void TestClipboard::newerCopyRestartsTheDelayAndReplacesTheSecret()
{
    GuiClipboard clipboard;
    constexpr auto Delay = 1500ms;
    clipboard.setClearAfter(Delay);
    clipboard.setSecretText(QStringLiteral("first"));
    QTest::qWait(900);
    clipboard.setSecretText(QStringLiteral("second"));
    QTest::qWait(900); // past the first copy's delay
    QCOMPARE(board()->text(), QStringLiteral("second"));
    QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);

    // The first secret is forgotten: copied again by someone else, it stays.
    clipboard.setSecretText(QStringLiteral("second"));
    board()->setText(QStringLiteral("first"));
    clipboard.clearSecret();
    QCOMPARE(board()->text(), QStringLiteral("first"));
}

void TestClipboard::changingTheDelayAppliesToTheSecretCopied_data()
{
    QTest::addColumn<int>("delayMs");    // when the secret is copied
    QTest::addColumn<int>("waitMs");     // before the delay changes
    QTest::addColumn<int>("newDelayMs"); // the delay set then
    QTest::addColumn<bool>("clearedAtOnce");
    QTest::addColumn<bool>("clearedLater");

    QTest::newRow("never, then a delay") << 0 << 300 << 1000 << false << true;
    QTest::newRow("shortened below the time already passed")
        << 30'000 << 300 << 100 << true << true;
    QTest::newRow("turned off") << 200 << 0 << 0 << false << false;
}

void TestClipboard::changingTheDelayAppliesToTheSecretCopied()
{
    QFETCH(int, delayMs);
    QFETCH(int, waitMs);
    QFETCH(int, newDelayMs);
    QFETCH(bool, clearedAtOnce);
    QFETCH(bool, clearedLater);

    GuiClipboard clipboard;
    clipboard.setClearAfter(std::chrono::milliseconds(delayMs));
    clipboard.setSecretText(Secret);
    QTest::qWait(waitMs);
    QCOMPARE(board()->text(), Secret);

    clipboard.setClearAfter(std::chrono::milliseconds(newDelayMs));
    QCOMPARE(clipboard.clearAfter(), std::chrono::milliseconds(newDelayMs));
    QCOMPARE(board()->text(), clearedAtOnce ? QString() : Secret);
    if (clearedLater)
        QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);
    else
        QTest::qWait(600);
    QCOMPARE(board()->text(), clearedLater ? QString() : Secret);

    // Kept, it still goes when asked.
    clipboard.clearSecret();
    QCOMPARE(board()->text(), QString());
}

void TestClipboard::selectionIsClearedOnlyWhereItHoldsTheSecret_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<bool>("copiedSince"); // another text on the clipboard since
    QTest::addColumn<QString>("clipboardAfter");
    QTest::addColumn<QString>("selectionAfter");

    // The person selected the secret where it was shown or typed.
    QTest::newRow("both hold the secret") << Secret << false << QString() << QString();
    QTest::newRow("selection holds another text") << Other << false << QString() << Other;
    QTest::newRow("only the selection still holds it") << Secret << true << Other << QString();
}

void TestClipboard::selectionIsClearedOnlyWhereItHoldsTheSecret()
{
    QFETCH(QString, selection);
    QFETCH(bool, copiedSince);
    QFETCH(QString, clipboardAfter);
    QFETCH(QString, selectionAfter);
    if (!board()->supportsSelection())
        QSKIP("this display has no selection");

    GuiClipboard clipboard;
    clipboard.setSecretText(Secret);
    board()->setText(selection, QClipboard::Selection);
    if (copiedSince)
        board()->setText(Other);
    QCOMPARE(board()->text(QClipboard::Selection), selection);

    clipboard.clearSecret();
    QCOMPARE(board()->text(), clipboardAfter);
    QCOMPARE(board()->text(QClipboard::Selection), selectionAfter);
}

// Every card copies through the one clipboard, whose delay and clearSecret() then reach it.
void TestClipboard::oneClipboardForTheProgram()
{
    const std::shared_ptr<Clipboard> shared = Clipboard::system();
    QCOMPARE(Clipboard::system(), shared);
    QCOMPARE(shared->clearAfter(), Clipboard::DefaultClearAfter);

    PasswordCardState first;
    PasswordCardState second;
    first.copyToClipboard(QStringLiteral("first"));
    second.copyToClipboard(Secret);
    QCOMPARE(board()->text(), Secret);
    shared->clearSecret();
    QCOMPARE(board()->text(), QString());

    shared->setClearAfter(200ms);
    first.copyToClipboard(Secret);
    QCOMPARE(board()->text(), Secret);
    QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);
    shared->setClearAfter(Clipboard::DefaultClearAfter);
}

// A secret with CRLF line ends comes back from the clipboard with LF on Windows (Qt converts
// them); it is still the secret the vault put there, and is cleared.
void TestClipboard::secretWithCrLfIsClearedAsThePlatformGivesItBack()
{
    GuiClipboard clipboard;
    clipboard.setClearAfter(0ms);
    clipboard.setSecretText(QStringLiteral("line one\r\nline two"));
    board()->setText(QStringLiteral("line one\nline two")); // as read back there
    clipboard.clearSecret();
    QCOMPARE(board()->text(), QString());
}

void TestClipboard::refusedClearIsTriedAgainAtFocus_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<bool>("copiedSince"); // another text copied here after the refusal

    QTest::newRow("at a lock") << Trigger::ClearSecret << false;
    QTest::newRow("after the delay, refused again each time") << Trigger::Delay << false;
    QTest::newRow("at a lock, another text copied since") << Trigger::ClearSecret << true;
}

// A clear the platform refuses keeps the secret's fingerprint: the clear is made when a window
// of the program next gets the focus, and only if the clipboard still holds the secret.
void TestClipboard::refusedClearIsTriedAgainAtFocus()
{
    QFETCH(Trigger, trigger);
    QFETCH(bool, copiedSince);
    QVERIFY(!QGuiApplication::focusWindow());

    auto access = std::make_unique<RefusesWithoutFocus>(std::numeric_limits<int>::max());
    RefusesWithoutFocus *platform = access.get();
    GuiClipboard clipboard(std::move(access));
    clipboard.setClearAfter(trigger == Trigger::Delay ? 200ms : 0ms);
    clipboard.setSecretText(Secret);
    if (trigger == Trigger::ClearSecret)
        clipboard.clearSecret();
    // After the delay, tried again after each further delay.
    QTRY_VERIFY_WITH_TIMEOUT(platform->refused >= (trigger == Trigger::Delay ? 2 : 1), 5000);
    QCOMPARE(board()->text(), Secret);
    if (copiedSince)
        board()->setText(Other);

    QWindow window;
    QVERIFY(focusAWindow(window));
    QTRY_COMPARE_WITH_TIMEOUT(board()->text(), copiedSince ? Other : QString(), 5000);
    // Cleared, it is forgotten: the same text copied by someone else later stays.
    board()->setText(Secret);
    clipboard.clearSecret();
    QCOMPARE(board()->text(), Secret);
}

// Without the focus, a clear refused once is made at the next delay.
void TestClipboard::refusedClearIsTriedAgainAfterTheDelay()
{
    QVERIFY(!QGuiApplication::focusWindow());
    auto access = std::make_unique<RefusesWithoutFocus>(1);
    RefusesWithoutFocus *platform = access.get();
    GuiClipboard clipboard(std::move(access));
    clipboard.setClearAfter(200ms);
    clipboard.setSecretText(Secret);
    QTRY_COMPARE_WITH_TIMEOUT(board()->text(), QString(), 5000);
    QCOMPARE(platform->refused, 1);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsSet(OtherProgramVariable))
        return runOtherProgram(argc, argv);
    QGuiApplication app(argc, argv);
    TestClipboard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_clipboard.moc"

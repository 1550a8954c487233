// EntryDialogState on its own: loading an entry, validation, the entry it builds and the
// password generator, with a scripted clock and random source where the outcome must be known.

#include "models/password_entry.h"
#include "support/log_capture.h"
#include "widgets/entry_dialog_state.h"

#include <QQueue>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <cmath>
#include <optional>

namespace {

// The blanks at both ends would show any trimming of the password. The log check looks for the
// text without them, so it also finds a logged copy that was trimmed.
const QString Secret = QStringLiteral(" hunter2-Secret ");

// Only the phone, the flag and the id differ between callers; the remaining texts are fixed, and
// loadsTheEntry compares against them literally.
PasswordEntry stored(const QString &number, bool isOtpEnabled, const QString &id = "1700000000001")
{
    return PasswordEntry(id, "GitHub", "https://github.com", "ada@example.com", number, "ada",
                         Secret, isOtpEnabled, "Recovery codes\nin the safe");
}

// The one entry a state handed over, or nothing when it handed over none or several.
std::optional<PasswordEntry> submitOnce(EntryDialogState &state)
{
    // The spy must exist before submit(), as it records only what is emitted from then on. A
    // refused submit emits nothing and so comes back as nullopt, just like a double one.
    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    if (spy.size() != 1)
        return std::nullopt;
    // Argument 0 of `submitted` is the entry's map. Further down, the tests read the code link
    // from argument 1, the auto-type sequence from 2 and the plain http allowance from 3.
    const QVariantMap map = spy.at(0).at(0).toMap();
    // Counted before converting, so a map with a key missing or added counts as a failure and not
    // as an entry.
    if (map.keys().size() != 9)
        return std::nullopt;
    return PasswordEntry::fromMap(map);
}

// Fills the three required fields so that a submit passes.
void fillRequired(EntryDialogState &state)
{
    // The name and the e-mail typed here reappear in the link expected by the code secret test, as
    // "Site:me%40example.com"; changing them means changing that link as well.
    state.setSiteNameText("Site");
    state.setEmailText("me@example.com");
    state.setPasswordText("pw");
}

} // namespace

// Lets a data column hold an optional text, which keeps "no entry" apart from "an entry whose id
// is empty". The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestEntryDialogState : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void loadsTheEntry_data();
    void loadsTheEntry();
    void reopeningStartsAfresh();
    void unreadableEntryAddsWithoutLoggingItsValues();
    void savesTextsTrimmedExceptThePassword_data();
    void savesTextsTrimmedExceptThePassword();
    void phonePrefixOnSaving_data();
    void phonePrefixOnSaving();
    void validation_data();
    void validation();
    void messagesChangeOnlyOnSubmit();
    void id_data();
    void id();
    void generatorDrawsSixteenFromTheAlphabet_data();
    void generatorDrawsSixteenFromTheAlphabet();
    void everyCharacterIsReachable_data();
    void everyCharacterIsReachable();
    void biasedDrawsAreRejected_data();
    void biasedDrawsAreRejected();
    void codeSecretIsCheckedAndNormalised_data();
    void codeSecretIsCheckedAndNormalised();
    void storedSecretIsLoadedHiddenAndKept();
    void generatorOptionsAreUsedAndRemembered();
    void autoTypeSequenceIsChecked_data();
    void autoTypeSequenceIsChecked();
    void plainHttpFill_data();
    void plainHttpFill();
};

void TestEntryDialogState::initTestCase()
{
    // Installed before the first test, so that the check in cleanupTestCase covers the messages of
    // them all.
    LogCapture::install();
    // The generator's last options are a setting: every test starts from the defaults.
    QSettings().remove(QStringLiteral("generator"));
}

void TestEntryDialogState::cleanupTestCase()
{
    // Capturing stops before the list is read, so what this check itself prints is not part of it.
    LogCapture::uninstall();
    const QStringList logged = LogCapture::messages();
    // Positions only: a failing message would print the password it holds.
    for (qsizetype i = 0; i < logged.size(); ++i)
        QVERIFY2(!logged[i].contains(Secret.trimmed()),
                 qPrintable(QStringLiteral("logged message %1 holds a password").arg(i)));
}

void TestEntryDialogState::loadsTheEntry_data()
{
    // Texts and password are the same in every row with an entry; only the phone and the flag
    // change, so they alone have columns.
    QTest::addColumn<QVariant>("entry"); // as QML hands it over: null or the record's map
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("isOtpEnabled");

    QTest::newRow("no entry") << QVariant() << "" << false;
    QTest::newRow("null entry") << QVariant::fromValue(nullptr) << "" << false;
    // What is dropped on loading is the four characters "+91 ", blank included.
    QTest::newRow("prefixed") << QVariant(stored("+91 9876543210", true).toMap()) << "9876543210"
                              << true;
    QTest::newRow("no prefix") << QVariant(stored("9876543210", false).toMap()) << "9876543210"
                               << false;
    // Every occurrence goes, not just the first. This matters because saving puts the prefix in
    // front of whatever was typed.
    QTest::newRow("prefix twice") << QVariant(stored("+91 +91 98765", true).toMap()) << "98765"
                                  << true;
    // Taking "+91 " out of "98+91 765+91 " in both places leaves "98" and "765", joined to
    // "98765".
    QTest::newRow("prefix inside")
        << QVariant(stored("98+91 765+91 ", false).toMap()) << "98765" << false;
    QTest::newRow("prefix alone") << QVariant(stored("+91 ", false).toMap()) << "" << false;
    // Neither "+91-" nor "+9198" has the blank right after the digits, so the text stays whole.
    QTest::newRow("similar, not the prefix")
        << QVariant(stored("+91-98765 +9198", false).toMap()) << "+91-98765 +9198" << false;
}

void TestEntryDialogState::loadsTheEntry()
{
    QFETCH(QVariant, entry);
    QFETCH(QString, number);
    QFETCH(bool, isOtpEnabled);

    EntryDialogState state;
    state.initialise(entry);
    // isNull() is true for the empty QVariant and for one holding nullptr, so both of the first
    // rows expect the adding mode.
    const bool editing = !entry.isNull();
    QCOMPARE(state.isEditing(), editing);
    QCOMPARE(state.numberText(), number);
    QCOMPARE(state.isOtpEnabled(), isOtpEnabled);
    QVERIFY(state.isObscured());
    QCOMPARE(state.siteNameError(), QString());

    // The phone is left out because loading changes it; it has been compared above. The order here
    // has to match `expected`.
    const QStringList texts = {state.siteNameText(), state.siteAddressText(), state.emailText(),
                               state.nickNameText(), state.passwordText(),    state.detailsText()};
    const QStringList expected =
        editing ? QStringList{"GitHub", "https://github.com",         "ada@example.com", "ada",
                              Secret,   "Recovery codes\nin the safe"}
                : QStringList(6, QString());
    QVERIFY(texts == expected); // QCOMPARE would print the password
}

void TestEntryDialogState::reopeningStartsAfresh()
{
    EntryDialogState state;
    state.initialise(stored("+91 1", true));
    // This and the next steps change whatever a second opening must reset: a text, the phone, the
    // hidden password and, through validate(), an error message.
    state.setSiteNameText({});
    state.setNumberText("22");
    state.toggleObscured();
    // validate() sets the messages without handing anything over, which is enough to leave one
    // behind.
    QVERIFY(!state.validate());
    QVERIFY(!state.isObscured());

    // Created after the first load, so it counts only the changes of mode that follow: from
    // editing to adding, then back to editing.
    QSignalSpy editing(&state, &EntryDialogState::isEditingChanged);
    state.initialise(std::nullopt);
    QCOMPARE(editing.size(), 1);
    QVERIFY(!state.isEditing());
    QCOMPARE(state.siteNameText(), QString());
    QCOMPARE(state.numberText(), QString());
    QVERIFY(!state.isOtpEnabled());
    QVERIFY(state.isObscured());
    QCOMPARE(state.siteNameError(), QString());
    QCOMPARE(state.passError(), QString());

    state.initialise(stored("+91 1", true));
    QCOMPARE(editing.size(), 2);
    QCOMPARE(state.siteNameText(), QStringLiteral("GitHub"));
    QCOMPARE(state.numberText(), QStringLiteral("1"));
}

void TestEntryDialogState::unreadableEntryAddsWithoutLoggingItsValues()
{
    QVariantMap map = stored("+91 1", true).toMap();
    map.insert("isOtpEnabled", Secret.trimmed()); // a text where a flag belongs
    EntryDialogState state;
    // A good entry is loaded first. The unreadable one must then clear it, and not leave the
    // earlier texts and the editing mode in place.
    state.initialise(stored("+91 1", true));
    // Has to be announced before the call that causes it. The test also fails if no such warning
    // arrives, so naming the faulty key is part of what is required.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("EntryDialog: .*isOtpEnabled"));
    state.initialise(QVariant(map));
    QVERIFY(!state.isEditing());
    QCOMPARE(state.siteNameText(), QString());
    // cleanupTestCase checks that the warning does not hold the value.
}

void TestEntryDialogState::savesTextsTrimmedExceptThePassword_data()
{
    // `property` is the name used to set the text on the state, `key` the one it is saved under.
    // They do not always match: "detailsText" is saved as "additionalDetails".
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");

    // Unicode White_Space and U+FEFF go at both ends; what is inside stays.
    const QString lead = QStringLiteral(" \t\u00A0\u2003\uFEFF");
    // The two ends use different characters, among them the ideographic space and the paragraph
    // separator here, so trimming only ASCII blanks would not pass.
    const QString trail = QStringLiteral("\u3000\n\r\u2029 ");
    QTest::newRow("site name") << QByteArray("siteNameText") << "siteName"
                               << lead + "My  Bank" + trail << "My  Bank";
    QTest::newRow("address") << QByteArray("siteAddressText") << "siteAddress"
                             << lead + "bank.example" + trail << "bank.example";
    QTest::newRow("e-mail") << QByteArray("emailText") << "email" << lead + "me@example.com" + trail
                            << "me@example.com";
    QTest::newRow("user name") << QByteArray("nickNameText") << "nickName"
                               << lead + "me\tmyself" + trail << "me\tmyself";
    QTest::newRow("notes") << QByteArray("detailsText") << "additionalDetails"
                           << lead + "line one\n\n line two" + trail << "line one\n\n line two";
    // The same blanks as in the other rows, but expected back unchanged.
    QTest::newRow("password") << QByteArray("passwordText") << "password"
                              << lead + "pass word" + trail << lead + "pass word" + trail;
    // U+200B looks empty but lacks the Unicode White_Space property, so it has to stay at both
    // ends.
    QTest::newRow("zero-width space is not white space")
        << QByteArray("siteNameText") << "siteName" << QStringLiteral("\u200Bx\u200B")
        << QStringLiteral("\u200Bx\u200B");
}

void TestEntryDialogState::savesTextsTrimmedExceptThePassword()
{
    QFETCH(QByteArray, property);
    QFETCH(QString, key);
    QFETCH(QString, typed);
    QFETCH(QString, saved);

    EntryDialogState state;
    state.initialise(stored("+91 555", true));
    // Starts from the stored map and replaces one key, so the comparison also proves that the
    // other values are left alone. The phone makes a full round: "+91 555" is loaded as "555" and
    // gets its prefix back on saving.
    QVariantMap expected = stored("+91 555", true).toMap();
    // setProperty returns true only for a property the class declares, so a misspelt name in a row
    // fails here and does not go unnoticed.
    QVERIFY(state.setProperty(property.constData(), typed));
    expected.insert(key, saved);

    const std::optional<PasswordEntry> entry = submitOnce(state);
    QVERIFY(entry);
    QVERIFY(entry->toMap() == expected); // QCOMPARE would print the password
}

void TestEntryDialogState::phonePrefixOnSaving_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QString>("shownNext");

    // `shownNext` is what the phone field holds when the saved entry is opened again.
    QTest::newRow("digits") << "9876543210"
                            << "+91 9876543210"
                            << "9876543210";
    // Trimmed first and prefixed afterwards, so no blank of the typed text ends up between the
    // prefix and the digits; the blank inside stays.
    QTest::newRow("blanks around") << "  98765 43210\t"
                                   << "+91 98765 43210"
                                   << "98765 43210";
    // An empty field is saved empty, without a bare prefix.
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    // Whether to add the prefix is decided on the text as typed. Three blanks are not empty, so
    // they are trimmed to nothing and still get it, giving "+91 ". The byte-order mark in the next
    // row goes the same way.
    QTest::newRow("blanks only") << "   "
                                 << "+91 "
                                 << "";
    QTest::newRow("byte-order mark only") << QString(QChar(0xFEFF)) << "+91 "
                                          << "";
    // A prefix typed by hand is not recognised on saving and is doubled. Loading removes both, so
    // the next edit shows "98765" again.
    QTest::newRow("typed with prefix") << "+91 98765"
                                       << "+91 +91 98765"
                                       << "98765";
}

void TestEntryDialogState::phonePrefixOnSaving()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    QFETCH(QString, shownNext);

    EntryDialogState state;
    state.initialise(std::nullopt);
    fillRequired(state);
    state.setNumberText(typed);
    const std::optional<PasswordEntry> entry = submitOnce(state);
    QVERIFY(entry);
    QCOMPARE(entry->number(), saved);

    // The next edit of the saved entry shows the number without any prefix.
    state.initialise(*entry);
    QCOMPARE(state.numberText(), shownNext);
}

void TestEntryDialogState::validation_data()
{
    QTest::addColumn<QString>("siteName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("messages"); // site name, e-mail, password

    const QString site = QStringLiteral("Site / App Name is required");
    const QString email = QStringLiteral("Email is required");
    const QString pass = QStringLiteral("Password is required");
    QTest::newRow("all empty") << ""
                               << ""
                               << "" << QStringList{site, email, pass};
    QTest::newRow("site name missing") << ""
                                       << "e"
                                       << "p" << QStringList{site, "", ""};
    QTest::newRow("e-mail missing") << "s"
                                    << ""
                                    << "p" << QStringList{"", email, ""};
    QTest::newRow("password missing") << "s"
                                      << "e"
                                      << "" << QStringList{"", "", pass};
    // The required check looks at the untrimmed text, so blanks are enough to pass it.
    QTest::newRow("blanks pass") << " "
                                 << "\t "
                                 << "  " << QStringList{"", "", ""};
}

void TestEntryDialogState::validation()
{
    QFETCH(QString, siteName);
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(QStringList, messages);

    EntryDialogState state;
    state.initialise(std::nullopt); // the optional fields stay empty: they always pass
    state.setSiteNameText(siteName);
    state.setEmailText(email);
    state.setPasswordText(password);

    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    // The inner parentheses keep the macro from taking the commas in the braces for separators
    // between its arguments.
    QCOMPARE((QStringList{state.siteNameError(), state.emailError(), state.passError()}), messages);
    const bool passes = messages == QStringList{"", "", ""};
    QCOMPARE(spy.size(), passes ? 1 : 0);
    // Reached only by the row of blanks. Its name " " and e-mail "\t " passed the check and are
    // trimmed to nothing on saving, while the password keeps its two blanks.
    if (passes) {
        const PasswordEntry entry = PasswordEntry::fromMap(spy.at(0).at(0).toMap());
        QCOMPARE(entry.siteName(), QString());
        QCOMPARE(entry.email(), QString());
        QVERIFY(entry.password() == password);
        QCOMPARE(entry.number(), QString());
    }
}

void TestEntryDialogState::messagesChangeOnlyOnSubmit()
{
    EntryDialogState state;
    state.initialise(std::nullopt);
    // Created after initialise(), so that resetting the messages is not counted.
    QSignalSpy errors(&state, &EntryDialogState::errorsChanged);
    fillRequired(state);
    state.setSiteNameText({});
    QCOMPARE(errors.size(), 0);
    QCOMPARE(state.siteNameError(), QString());

    state.submit();
    // One signal stands for the messages of all fields together.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(state.siteNameError(), QStringLiteral("Site / App Name is required"));
    state.setSiteNameText("x"); // typing leaves the message where it is
    QCOMPARE(state.siteNameError(), QStringLiteral("Site / App Name is required"));

    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    QCOMPARE(state.siteNameError(), QString());
    QCOMPARE(spy.size(), 1);
}

void TestEntryDialogState::id_data()
{
    QTest::addColumn<std::optional<QString>>("storedId"); // nothing: adding
    QTest::addColumn<qint64>("clockMicros");
    QTest::addColumn<QString>("id");

    // The clock counts microseconds and the id milliseconds, rounded down: 1700000000123999 / 1000
    // gives 1700000000123, not the nearer 1700000000124.
    QTest::newRow("add") << std::optional<QString>() << Q_INT64_C(1700000000123999)
                         << "1700000000123";
    QTest::newRow("add, whole millisecond")
        << std::optional<QString>() << Q_INT64_C(1700000000124000) << "1700000000124";
    // 999 microseconds are less than one millisecond, which gives the id "0" and not an empty one.
    QTest::newRow("add, first millisecond") << std::optional<QString>() << Q_INT64_C(999) << "0";
    // When editing, the clock has no say: the id passes through as text, whether or not it is a
    // number.
    QTest::newRow("edit keeps a time id") << std::optional<QString>("1600000000000")
                                          << Q_INT64_C(1700000000123999) << "1600000000000";
    QTest::newRow("edit keeps any text")
        << std::optional<QString>("not a number") << Q_INT64_C(1) << "not a number";
    // An empty id still belongs to an existing entry and must not be taken for a new one that
    // needs an id.
    QTest::newRow("edit keeps an empty id") << std::optional<QString>("") << Q_INT64_C(5000) << "";
}

void TestEntryDialogState::id()
{
    QFETCH(std::optional<QString>, storedId);
    QFETCH(qint64, clockMicros);
    QFETCH(QString, id);

    EntryDialogState state;
    // Captured by reference, so the test can move the time while the state is in use. It stands at
    // 0 during the opening, so an id taken too early would be "0".
    qint64 now = 0;
    state.setClock([&now] { return now; });
    // The optional decides the mode: with no stored id there is no entry at all, and the state is
    // opened for adding.
    state.initialise(storedId ? std::optional(stored("", false, *storedId)) : std::nullopt);
    fillRequired(state);
    now = clockMicros; // read when submitting, not when opening
    const std::optional<PasswordEntry> entry = submitOnce(state);
    QVERIFY(entry);
    QCOMPARE(entry->id(), id);
}

void TestEntryDialogState::generatorDrawsSixteenFromTheAlphabet_data()
{
    QTest::addColumn<bool>("obscured");
    QTest::newRow("hidden") << true;
    QTest::newRow("shown") << false;
}

void TestEntryDialogState::generatorDrawsSixteenFromTheAlphabet()
{
    QFETCH(bool, obscured);

    EntryDialogState state; // the system's random source
    // Loads an entry with a password, so that the check after the loop can tell whether it was
    // replaced.
    state.initialise(stored("", false));
    if (!obscured)
        state.toggleObscured();
    // Created after the optional toggle, so it counts only changes caused by generating, and there
    // must be none.
    QSignalSpy obscuredChanged(&state, &EntryDialogState::isObscuredChanged);
    QStringList generated;
    for (int i = 0; i < 20; ++i) {
        state.generatePassword();
        const QString password = state.passwordText();
        QCOMPARE(password.size(), 16);
        for (const QChar c : password)
            QVERIFY2(EntryDialogState::Alphabet.contains(c), "a character outside the alphabet");
        generated << password;
    }
    QVERIFY(!generated.contains(Secret)); // replaced what was there
    generated.removeDuplicates();
    // Twenty passwords, all different. With 16 characters from an alphabet of 72, a repeat by
    // chance is not to be expected.
    QCOMPARE(generated.size(), 20);
    QCOMPARE(state.isObscured(), obscured);
    QCOMPARE(obscuredChanged.size(), 0);
}

void TestEntryDialogState::everyCharacterIsReachable_data()
{
    QTest::addColumn<quint32>("base"); // added to each index 0..71

    QTest::newRow("lowest draws") << quint32(0);
    // 72 * 1000003 is a multiple of 72, so adding an index of 0 to 71 leaves the remainder equal
    // to that index. The other two bases are multiples as well.
    QTest::newRow("a middle block") << quint32(72 * 1000003);
    // Covers the draws from 4294967184 to 4294967255, the last complete block of 72 below the
    // limit.
    QTest::newRow("last accepted block") << quint32(4294967256u - 72);
}

void TestEntryDialogState::everyCharacterIsReachable()
{
    QFETCH(quint32, base);

    EntryDialogState state;
    quint32 next = 0;
    // Hands out the indices 0 to 71 in order and starts again, each shifted by the base.
    state.setRandomSource([&next, base] { return base + next++ % 72; });
    QString all;
    // One password takes 16 draws, so four give 64 and do not reach the end of the alphabet; five
    // give 80.
    for (int i = 0; i < 5; ++i) { // 80 draws
        state.generatePassword();
        all += state.passwordText();
    }
    // Draws 0 to 71 must spell the alphabet in its own order, which shows that each character is
    // reached and that a draw is used by its remainder.
    QCOMPARE(all.left(72), EntryDialogState::Alphabet);
    // The last 8 of the 80 draws begin the alphabet again.
    QCOMPARE(all.mid(72), EntryDialogState::Alphabet.left(8));
}

void TestEntryDialogState::biasedDrawsAreRejected_data()
{
    QTest::addColumn<QList<quint32>>("draws");
    QTest::addColumn<QChar>("first");
    QTest::addColumn<int>("drawsTaken");

    // 2^32 = 72 * 59652323 + 40: the 40 draws from 4294967256 up would favour indices 0..39.
    QTest::newRow("last accepted") << QList<quint32>{4294967255u} << QChar(')') << 16;
    // The first draw is one past the limit and is thrown away; 71 then picks the last character.
    // That makes 16 draws used and one lost.
    QTest::newRow("first rejected") << QList<quint32>{4294967256u, 71} << QChar(')') << 17;
    // Three draws in a row are at or above the limit and are dropped. Then 72 + 26 = 98 leaves the
    // remainder 26, which is 'A', and 3 + 16 gives 19 draws.
    QTest::newRow("top of the range")
        << QList<quint32>{0xFFFFFFFFu, 4294967295u - 1, 4294967256u + 20, 72 + 26} << QChar('A')
        << 19;
}

void TestEntryDialogState::biasedDrawsAreRejected()
{
    QFETCH(QList<quint32>, draws);
    QFETCH(QChar, first);
    QFETCH(int, drawsTaken);

    EntryDialogState state;
    QQueue<quint32> queue;
    queue.append(draws);
    int taken = 0;
    // Counts each request, the rejected ones too, so `taken` shows how many draws a password
    // really cost.
    state.setRandomSource([&] {
        ++taken;
        return queue.isEmpty() ? 0u : queue.dequeue(); // then 'a'
    });
    state.generatePassword();
    QCOMPARE(taken, drawsTaken);
    QCOMPARE(state.passwordText().at(0), first);
    // Once the queue is empty the source returns 0, index 0 of the alphabet, for the remaining 15
    // characters.
    QCOMPARE(state.passwordText().mid(1), QString(15, QLatin1Char('a')));
}

// What the secret field takes: a link or Base32 text (either case, blanks, no padding), handed
// over as one normalised link that names the entry; anything else is a message under the field.
void TestEntryDialogState::codeSecretIsCheckedAndNormalised_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("uri");   // handed over; empty: none
    QTest::addColumn<QString>("error"); // the field's message; empty: it passes
    QTest::addColumn<bool>("otpOn");    // the built entry's isOtpEnabled (the switch left off)

    // What a bare secret becomes: the label is made from the site name and the e-mail, with "@"
    // written as %40, and the algorithm, digits and period are filled in with SHA1, 6 and 30.
    const QString named = "otpauth://totp/Site:me%40example.com?secret=JBFHX9CSUMMI2IFV"
                          "&issuer=Site&algorithm=SHA1&digits=6&period=30";
    QTest::newRow("none") << ""
                          << ""
                          << "" << false;
    QTest::newRow("blanks are none") << "  \t "
                                     << ""
                                     << "" << false;
    QTest::newRow("Base32") << "JBFHX9CSUMMI2IFV" << named << "" << true;
    // Case and blanks make no difference: this must give exactly the link of the row above.
    QTest::newRow("Base32 lower case, spaced, padded")
        << " jbsw y3dp ehpk 3pxp " << named << "" << true;
    // A pasted link keeps its own label, issuer and 8 digits and does not take the names of this
    // entry; only the missing algorithm and period are added.
    QTest::newRow("link keeps its own names")
        << "otpauth://totp/Bank:ada?secret=JBFHX9CSUMMI2IFV&issuer=Bank&digits=8"
        << "otpauth://totp/Bank:ada?secret=JBFHX9CSUMMI2IFV&issuer=Bank&algorithm=SHA1"
           "&digits=8&period=30"
        << "" << true;
    // In this row and the two after it, the test ends after the message and the missing signal, so
    // their empty `uri` and false `otpOn` are never compared.
    QTest::newRow("not Base32") << "hunter2!"
                                << ""
                                << "Not a secret: paste an otpauth:// address or the secret's "
                                   "Base32 text (letters A to Z and digits 2 to 7)"
                                << false;
    QTest::newRow("counter-based")
        << "otpauth://hotp/x?secret=JBFHX9CSUMMI2IFV&counter=1"
        << ""
        << "Only time-based codes (otpauth://totp/) are supported" << false;
    QTest::newRow("authenticator export")
        << "otpauth-migration://offline?data=CjEKCkhlbGxvId6tvu8"
        << ""
        << "An authenticator export holds several accounts: bring it in with Import" << false;
}

void TestEntryDialogState::codeSecretIsCheckedAndNormalised()
{
    QFETCH(QString, typed);
    QFETCH(QString, uri);
    QFETCH(QString, error);
    QFETCH(bool, otpOn);

    EntryDialogState state;
    state.initialise(std::nullopt);
    fillRequired(state);
    state.setCodeText(typed);
    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    QCOMPARE(state.codeError(), error);
    // A message under the field means that nothing is handed over, not even the entry without its
    // secret.
    QCOMPARE(spy.size(), error.isEmpty() ? 1 : 0);
    // Without a signal the spy is empty, and spy.at(0) below would reach outside it.
    if (!error.isEmpty())
        return;
    QCOMPARE(spy.at(0).at(1).toString(), uri);
    // The switch was never touched here, so a true value comes from the secret alone.
    QCOMPARE(PasswordEntry::fromMap(spy.at(0).at(0).toMap()).isOtpEnabled(), otpOn);
}

// Editing an entry with a secret shows it hidden; saving it unchanged hands it back the same,
// emptying the field hands over none (the owner removes it), and the switch stays the person's.
void TestEntryDialogState::storedSecretIsLoadedHiddenAndKept()
{
    const QString uri = "otpauth://totp/GitHub:ada?secret=JBFHX9CSUMMI2IFV&issuer=GitHub"
                        "&algorithm=SHA256&digits=6&period=30";
    EntryDialogState state;
    // The link is handed in beside the entry and not as one of its nine values. It already has the
    // normalised form, which is why it can be compared unchanged after saving; its SHA256 would
    // show a fall back to SHA1.
    state.initialise(stored("", true), uri);
    QCOMPARE(state.codeText(), uri);
    QVERIFY(state.isCodeObscured());
    // Shows the secret, so that the last check can tell a reset from a value that never changed.
    state.toggleCodeObscured();
    QVERIFY(!state.isCodeObscured());

    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(1).toString(), uri);

    state.setCodeText("");
    state.submit();
    QCOMPARE(spy.size(), 2);
    QCOMPARE(spy.at(1).at(1).toString(), QString());
    // The stored entry had the switch on, and taking the secret away must not turn it off.
    QVERIFY(PasswordEntry::fromMap(spy.at(1).at(0).toMap()).isOtpEnabled());

    // Opened again to add: nothing of the last entry's secret is left, and it is hidden.
    state.initialise(std::nullopt, uri);
    // A link was passed this time too, but without an entry to belong to it must be left out.
    QCOMPARE(state.codeText(), QString());
    QVERIFY(state.isCodeObscured());
}

// The options change what the generate button makes, the next dialog starts from them, and
// Defaults brings back today's 16 characters from the 72.
void TestEntryDialogState::generatorOptionsAreUsedAndRemembered()
{
    // Runs however the test ends, also after a failed check that returns early, so the stored
    // options do not reach the tests that follow.
    const auto restore = qScopeGuard([] { QSettings().remove(QStringLiteral("generator")); });
    {
        // The block ends this state before the next one is made, so what the next one knows can
        // only have come from the settings.
        EntryDialogState state;
        QCOMPARE(state.generatorOptions().value("kind").toString(), "characters");
        QCOMPARE(state.generatorOptions().value("length").toInt(), 16);
        QSignalSpy changed(&state, &EntryDialogState::generatorOptionsChanged);
        state.setGeneratorOption("kind", "passphrase");
        state.setGeneratorOption("words", 5);
        state.setGeneratorOption("separator", "+");
        state.setGeneratorOption("words", 99);   // clamped
        state.setGeneratorOption("nonsense", 1); // no such option: nothing changes
        // Counts kind, words, separator and the clamped words; the unknown option must not signal.
        QCOMPARE(changed.size(), 4);
        QCOMPARE(state.generatorOptions().value("words").toInt(), 12);
        // Back from the limit of 12 to the five words that the checks below and the next state
        // expect.
        state.setGeneratorOption("words", 5);
        state.generatePassword();
        // Splitting at "+" counts the words, as five words have four separators between them.
        QCOMPARE(state.passwordText().split('+').size(), 5);
        // Each word is one of 7776 equal choices, about 12.92 bits. Five of them make 64.62, and
        // the conversion to int cuts this to 64.
        QCOMPARE(state.generatorBits(), int(5 * std::log2(7776.0)));
    }
    {
        // A new object without any option set, so these values must have been stored as soon as
        // they were changed.
        EntryDialogState next;
        QCOMPARE(next.generatorOptions().value("kind").toString(), "passphrase");
        QCOMPARE(next.generatorOptions().value("words").toInt(), 5);
        next.generatePassword();
        QCOMPARE(next.passwordText().split('+').size(), 5);

        // Length and symbols belong to the characters kind, so the kind is switched back first.
        next.setGeneratorOption("kind", "characters");
        next.setGeneratorOption("length", 12);
        next.setGeneratorOption("symbols", false);
        next.generatePassword();
        QCOMPARE(next.passwordText().size(), 12);
        QVERIFY(std::none_of(next.passwordText().cbegin(), next.passwordText().cend(),
                             [](QChar c) { return QStringLiteral("!@#$%^&*()").contains(c); }));

        // Has to undo the length of 12 and bring back the original size; the kind was already set
        // by hand.
        next.resetGeneratorOptions();
        next.generatePassword();
        QCOMPARE(next.passwordText().size(), EntryDialogState::GeneratedLength);
    }
    // A third state shows that the reset was stored as well, and did not change only the object it
    // was called on.
    QCOMPARE(EntryDialogState().generatorOptions().value("length").toInt(), 16);
}

// The entry's own auto-type sequence: handed over trimmed, empty for the default; one that
// cannot be read is a message under its field and nothing is handed over.
void TestEntryDialogState::autoTypeSequenceIsChecked_data()
{
    // The failing rows leave `handed` empty, but it is not compared there.
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("handed"); // empty: the default
    QTest::addColumn<bool>("passes");

    QTest::newRow("none") << ""
                          << "" << true;
    QTest::newRow("blanks are none") << "   "
                                     << "" << true;
    QTest::newRow("trimmed") << " {USERNAME}{TAB}{TOTP}{ENTER} "
                             << "{USERNAME}{TAB}{TOTP}{ENTER}" << true;
    // A name may carry a number, as a count or a delay. The sequence is handed over as typed and
    // is not expanded to two tabs.
    QTest::newRow("delay and repeat") << "{TAB 2}{PASSWORD}{DELAY 300}{ENTER}"
                                      << "{TAB 2}{PASSWORD}{DELAY 300}{ENTER}" << true;
    QTest::newRow("unknown name") << "{USERNAME}{NOPE}"
                                  << "" << false;
    QTest::newRow("unclosed brace") << "{USERNAME"
                                    << "" << false;
}

void TestEntryDialogState::autoTypeSequenceIsChecked()
{
    QFETCH(QString, typed);
    QFETCH(QString, handed);
    QFETCH(bool, passes);

    EntryDialogState state;
    // Opens with a stored sequence, so the rows that type nothing also show that clearing the
    // field hands over an empty text and not the earlier "{PASSWORD}".
    state.initialise(stored("", false), QString(), "{PASSWORD}");
    QCOMPARE(state.sequenceText(), "{PASSWORD}");
    state.setSequenceText(typed);
    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    QCOMPARE(spy.size(), passes ? 1 : 0);
    // There is a message exactly when nothing was handed over.
    QCOMPARE(state.sequenceError().isEmpty(), passes);
    if (passes)
        QCOMPARE(spy.at(0).at(2).toString(), handed);
}

void TestEntryDialogState::plainHttpFill_data()
{
    // `storedAllowance` is what the state is opened with and `checked` what is then set by hand;
    // `offered` says whether the choice applies to the address typed.
    QTest::addColumn<bool>("storedAllowance");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<bool>("offered");
    // In every row this is `checked` and `offered` together: a set allowance is dropped where the
    // address does not offer it.
    QTest::addColumn<bool>("handed");

    QTest::newRow("kept") << true << "https://github.com" << true << true << true;
    QTest::newRow("turned off") << true << "https://github.com" << false << true << false;
    // An address without a scheme is treated like an https one and offers the choice, and the
    // blanks around it do not matter. The next row shows that the http scheme is recognised
    // despite a leading blank and capital letters.
    QTest::newRow("turned on, no scheme") << false << " github.com " << true << true << true;
    // Plain http pages get an http address anyway; an empty one goes to no page.
    QTest::newRow("an http address")
        << true << " HTTP://intranet.example" << true << false << false;
    QTest::newRow("no address") << true << "" << true << false << false;
}

// The allowance is loaded with the entry, and handed over only where the address makes it
// mean something.
void TestEntryDialogState::plainHttpFill()
{
    QFETCH(bool, storedAllowance);
    QFETCH(QString, address);
    QFETCH(bool, checked);
    QFETCH(bool, offered);
    QFETCH(bool, handed);

    EntryDialogState state;
    state.initialise(stored("", false), QString(), QString(), storedAllowance);
    // Checked right after loading, before the row's own value is set over it.
    QCOMPARE(state.plainHttpFill(), storedAllowance);
    QVERIFY(state.offersPlainHttpFill()); // the stored address is https
    state.setSiteAddressText(address);
    // Set after the address, so the value stays checked even where the new address no longer
    // offers it. The submit must then leave it out.
    state.setPlainHttpFill(checked);
    QCOMPARE(state.offersPlainHttpFill(), offered);
    QSignalSpy spy(&state, &EntryDialogState::submitted);
    state.submit();
    // An allowance that does not apply never blocks the save; the entry goes out without it. The
    // stored entry already fills the required fields.
    QCOMPARE(spy.size(), 1);
    QCOMPARE(spy.at(0).at(3).toBool(), handed);

    state.initialise(std::nullopt); // adding starts without it
    // Some rows leave the allowance set just before this, so it must have been cleared and not
    // merely never set.
    QCOMPARE(state.plainHttpFill(), false);
}

// No window is shown here, so a core application without a GUI is enough and the tests run without
// a display.
QTEST_GUILESS_MAIN(TestEntryDialogState)
#include "test_entry_dialog_state.moc"

/*
 * Checks how a typing sequence such as {USERNAME}{TAB} becomes the steps that auto-type carries
 * out, and how a window's title is matched to a site. A sequence is first parsed, which gives
 * either a parsed sequence or an error text, and then resolved with an entry's values into text,
 * key and delay steps. The tests turn both the expected and the actual steps into lines of text
 * before comparing them. The rows that must parse and those that must be refused meet at the same
 * limits, so a changed limit touches both tables.
 */
#include "core/auto_type_sequence.h"
#include "models/password_entry.h"

#include <QTest>

using namespace std::chrono_literals;
using Steps = QList<AutoTypeStep>;

namespace {

AutoTypeStep text(const QString &t)
{
    return AutoTypeStep::typing(t);
}
AutoTypeStep key(AutoTypeKey k)
{
    return AutoTypeStep::pressing(k);
}

// Steps as text, so that a failing comparison shows the step that differs.
QStringList described(const Steps &steps)
{
    // Each step becomes one line, so two lists are equal only if kind, value and order agree.
    // Three presses of Tab give three lines.
    QStringList lines;
    for (const AutoTypeStep &step : steps) {
        // A new kind of step needs a case here, or its steps would drop out of the comparison
        // unseen.
        switch (step.kind) {
        case AutoTypeStep::Kind::Text:
            lines << QStringLiteral("text %1").arg(step.text);
            break;
        case AutoTypeStep::Kind::Key:
            lines << QStringLiteral("key %1").arg(int(step.key));
            break;
        case AutoTypeStep::Kind::Delay:
            lines << QStringLiteral("delay %1").arg(step.delay.count());
            break;
        }
    }
    return lines;
}

AutoTypeValues sampleValues()
{
    AutoTypeValues values;
    values.username = QStringLiteral("ada@example.com");
    // The password looks like sequence syntax on purpose. It must be typed as it stands: if values
    // were put in before parsing, {TAB} would become a key press.
    values.password = QStringLiteral("p{a}ss {TAB}");
    values.totp = QStringLiteral("123456");
    values.url = QStringLiteral("https://bank.example");
    values.title = QStringLiteral("Example Bank");
    return values;
}

} // namespace

class TestAutoTypeSequence : public QObject
{
    Q_OBJECT

private slots:
    // The expected steps are built from the same sample values that resolves() passes in, so a
    // changed sample needs no change in the rows.
    void resolves_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<Steps>("expected");
        const AutoTypeValues v = sampleValues();
        QTest::newRow("default") << AutoTypeSequence::Default
                                 << Steps{text(v.username), key(AutoTypeKey::Tab), text(v.password),
                                          key(AutoTypeKey::Enter)};
        QTest::newRow("names in any case")
            << QStringLiteral("{username}{Tab}{pAsSwOrD}")
            << Steps{text(v.username), key(AutoTypeKey::Tab), text(v.password)};
        QTest::newRow("every other placeholder")
            << QStringLiteral("{TOTP}{TAB}{URL}{TAB}{TITLE}")
            << Steps{text(v.totp), key(AutoTypeKey::Tab), text(v.url), key(AutoTypeKey::Tab),
                     text(v.title)};
        // Neighbouring text and values become one step, not three. A key or a delay between them
        // would start a new one.
        QTest::newRow("literal text joins the values beside it")
            << QStringLiteral("user: {USERNAME}!") << Steps{text("user: " + v.username + "!")};
        // A count is written out as that many single presses, so {TAB 3} gives three steps and no
        // step carries a number of repeats.
        QTest::newRow("repeated key and a delay")
            << QStringLiteral("{TAB 3}{DELAY 250}{ENTER}")
            << Steps{key(AutoTypeKey::Tab), key(AutoTypeKey::Tab), key(AutoTypeKey::Tab),
                     AutoTypeStep::waiting(250ms), key(AutoTypeKey::Enter)};
        // Both ends of the delay's range and the highest count are allowed, which gives 2 + 100
        // steps. The round brackets in Steps(100, ...) ask for 100 copies.
        QTest::newRow("limits accepted")
            << QStringLiteral("{DELAY 0}{DELAY 10000}{F12 100}")
            << (Steps{AutoTypeStep::waiting(0ms), AutoTypeStep::waiting(10'000ms)} +
                Steps(100, key(AutoTypeKey::F12)));
        // {{} types an opening brace and {}} a closing one. The parser must see {}} before it
        // takes {} for empty braces, which refuses_data expects to be an error.
        QTest::newRow("literal braces and KeePass's escaped characters")
            << QStringLiteral("a{{}b{}}c{+}{^}{%}{~}{(}{)}") << Steps{text("a{b}c+^%~()")};
        // Aliases lead to the same key: BACKSPACE, BS and BKSP give three equal steps.
        QTest::newRow("every key name and alias")
            << QStringLiteral("{SPACE}{BACKSPACE}{BS}{BKSP}{DELETE}{DEL}{INSERT}{INS}{ESC}{UP}"
                              "{DOWN}{LEFT}{RIGHT}{HOME}{END}{PGUP}{PGDN}{F1}{F7}")
            << Steps{key(AutoTypeKey::Space),     key(AutoTypeKey::Backspace),
                     key(AutoTypeKey::Backspace), key(AutoTypeKey::Backspace),
                     key(AutoTypeKey::Delete),    key(AutoTypeKey::Delete),
                     key(AutoTypeKey::Insert),    key(AutoTypeKey::Insert),
                     key(AutoTypeKey::Escape),    key(AutoTypeKey::Up),
                     key(AutoTypeKey::Down),      key(AutoTypeKey::Left),
                     key(AutoTypeKey::Right),     key(AutoTypeKey::Home),
                     key(AutoTypeKey::End),       key(AutoTypeKey::PageUp),
                     key(AutoTypeKey::PageDown),  key(AutoTypeKey::F1),
                     key(AutoTypeKey::F7)};
        // Only braces have a meaning. Signs such as ^ and ~ are ordinary text outside them, and
        // the blanks at both ends are kept.
        QTest::newRow("text outside braces as it is, spaces and non-Latin included")
            << QStringLiteral(" ß€@^`~ä漢 ") << Steps{text(QStringLiteral(" ß€@^`~ä漢 "))};
    }
    void resolves()
    {
        QFETCH(QString, sequence);
        QFETCH(Steps, expected);
        QString error;
        const auto parsed = AutoTypeSequence::parse(sequence, &error);
        // Stops before the parsed sequence is used and prints the parser's own words.
        QVERIFY2(parsed, qPrintable(error));
        QCOMPARE(described(parsed->resolve(sampleValues())), described(expected));
    }

    void emptyValuesTypeNothing()
    {
        // The error argument can be left out. With empty values the first two placeholders give no
        // step at all, not a text step with nothing in it.
        const auto parsed = AutoTypeSequence::parse(QStringLiteral("{USERNAME}{TOTP}{TAB}x"));
        QVERIFY(parsed);
        QCOMPARE(described(parsed->resolve({})), described({key(AutoTypeKey::Tab), text("x")}));
    }

    void uses()
    {
        // uses() is answered from the sequence alone, before there are any values, and both the
        // first and the last placeholder must be found.
        const auto parsed = AutoTypeSequence::parse(QStringLiteral("{USERNAME}{TAB}{TOTP}"));
        QVERIFY(parsed);
        QVERIFY(parsed->uses(AutoTypeField::Username));
        QVERIFY(parsed->uses(AutoTypeField::Totp));
        QVERIFY(!parsed->uses(AutoTypeField::Password));
        QVERIFY(!AutoTypeSequence::parse(AutoTypeSequence::Default)->uses(AutoTypeField::Totp));
    }

    void refuses_data()
    {
        QTest::addColumn<QString>("sequence");
        QTest::addColumn<QString>("error");
        // In these texts %1 is the offending piece as the person wrote it, braces included.
        const QString notAName = QStringLiteral("%1 is not a placeholder or a key");
        const QString badCount =
            QStringLiteral("%1: the count must be a whole number from 1 to 100");
        const QString badDelay =
            QStringLiteral("%1: the delay must be a whole number of milliseconds from 0 to 10000");
        QTest::newRow("empty") << QString() << QStringLiteral("The sequence is empty");
        QTest::newRow("unknown name") << QStringLiteral("{USERNAME}{FOO}") << notAName.arg("{FOO}");
        QTest::newRow("empty braces") << QStringLiteral("a{}b") << notAName.arg("{}");
        // The name is not trimmed, so a blank in front makes it an unknown one.
        QTest::newRow("name with a blank") << QStringLiteral("{ TAB}") << notAName.arg("{ TAB}");
        // Exactly one blank parts the name from the count. With two, the whole is taken for an
        // unknown name and the error does not speak of the count.
        QTest::newRow("two blanks before the count")
            << QStringLiteral("{TAB  2}") << notAName.arg("{TAB  2}");
        // Positions are counted from 1 for the reader: in ab{TAB the brace has index 2 and is
        // reported at 3.
        QTest::newRow("unclosed at the end") << QStringLiteral("ab{TAB")
                                             << QStringLiteral("The { at position 3 is not closed: "
                                                               "write {{} to type a {");
        // A second { before any } means that the first was never closed, so the first is the one
        // reported.
        QTest::newRow("unclosed before the next")
            << QStringLiteral("{TAB{ENTER}")
            << QStringLiteral("The { at position 1 is not closed: "
                              "write {{} to type a {");
        QTest::newRow("closing brace alone")
            << QStringLiteral("a}b")
            << QStringLiteral("A } at position 2 has no {: write {}} to "
                              "type a }");
        // A key must be pressed at least once, whereas a delay of 0 is accepted.
        QTest::newRow("count zero") << QStringLiteral("{TAB 0}") << badCount.arg("{TAB 0}");
        QTest::newRow("count over the limit")
            << QStringLiteral("{ENTER 101}") << badCount.arg("{ENTER 101}");
        QTest::newRow("count not a number") << QStringLiteral("{TAB x}") << badCount.arg("{TAB x}");
        // Only digits are taken. A sign is refused even though the number would be in range.
        QTest::newRow("count with a sign")
            << QStringLiteral("{TAB +2}") << badCount.arg("{TAB +2}");
        QTest::newRow("count with a fraction")
            << QStringLiteral("{TAB 1.5}") << badCount.arg("{TAB 1.5}");
        // A key without a number is pressed once, but a delay has no default and must state its
        // length.
        QTest::newRow("delay without a number")
            << QStringLiteral("{DELAY}") << badDelay.arg("{DELAY}");
        QTest::newRow("negative delay")
            << QStringLiteral("{DELAY -5}") << badDelay.arg("{DELAY -5}");
        QTest::newRow("delay over the limit")
            << QStringLiteral("{DELAY 10001}") << badDelay.arg("{DELAY 10001}");
        // The number does not fit in 32 bits, whose largest signed value is 2147483647. It must
        // end in the same error as 10001 and not wrap round to something allowed.
        QTest::newRow("delay past an int")
            << QStringLiteral("{DELAY 99999999999}") << badDelay.arg("{DELAY 99999999999}");
        // The error names both the piece as written and the placeholder that would be right.
        QTest::newRow("placeholder with a count")
            << QStringLiteral("{PASSWORD 2}")
            << QStringLiteral("{PASSWORD 2}: {PASSWORD} takes no number");
    }
    void refuses()
    {
        QFETCH(QString, sequence);
        QFETCH(QString, error);
        QString actual;
        QVERIFY(!AutoTypeSequence::parse(sequence, &actual));
        // The whole text is compared, so any change to the wording of an error has to be made in
        // the rows too.
        QCOMPARE(actual, error);
    }

    void valuesOfEntry_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("nickName");
        QTest::addColumn<QString>("username");
        QTest::newRow("e-mail first") << "ada@example.com"
                                      << "ada"
                                      << "ada@example.com";
        QTest::newRow("nickname without an e-mail") << ""
                                                    << "ada"
                                                    << "ada";
        // An e-mail of nothing but blanks counts as missing, so the nickname takes its place.
        QTest::newRow("blank e-mail") << " \t"
                                      << "ada"
                                      << "ada";
    }
    void valuesOfEntry()
    {
        QFETCH(QString, email);
        QFETCH(QString, nickName);
        QFETCH(QString, username);
        const PasswordEntry entry(QStringLiteral("id"), QStringLiteral("Example Bank"),
                                  QStringLiteral("https://bank.example"), email, QString(),
                                  nickName, QStringLiteral("secret"), true, QString());
        // The one-time code is handed in by the caller, while the other values come from the
        // entry.
        const AutoTypeValues values = AutoTypeValues::of(entry, QStringLiteral("123456"));
        QCOMPARE(values.username, username);
        QCOMPARE(values.password, QStringLiteral("secret"));
        QCOMPARE(values.totp, QStringLiteral("123456"));
        QCOMPARE(values.url, QStringLiteral("https://bank.example"));
        QCOMPARE(values.title, QStringLiteral("Example Bank"));
    }

    void matchesWindowTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("siteName");
        QTest::addColumn<QString>("siteAddress");
        QTest::addColumn<bool>("matches");
        const QString page = QStringLiteral("Sign in – Example Bank – Browser");
        QTest::newRow("name in the title") << page << "Example Bank"
                                           << "" << true;
        QTest::newRow("name in another case") << page << "EXAMPLE bank"
                                              << "" << true;
        QTest::newRow("name with blanks around") << page << "  Example Bank "
                                                 << "" << true;
        // The host is taken out of the address and loses its www, which leaves example.com to look
        // for. The slash after it in the title ends the word.
        QTest::newRow("host in the title, www left out") << "example.com/login – Browser"
                                                         << "Other"
                                                         << "https://www.example.com/login" << true;
        // Without a scheme the address is still read as a host, and case does not matter. The
        // empty name must not get in the way.
        QTest::newRow("host typed bare") << "login.example.com — Browser"
                                         << ""
                                         << "Login.Example.com" << true;
        QTest::newRow("nothing matches") << "Inbox – Mail – Browser"
                                         << "Example Bank"
                                         << "https://bank.example" << false;
        // Go is found at the start of Google, but a letter follows, so it is no word of its own.
        QTest::newRow("name inside a longer word") << "Google – Browser"
                                                   << "Go"
                                                   << "" << false;
        // The same rule holds in front: the letter t stands before example.com.
        QTest::newRow("host inside a longer host") << "notexample.com – Browser"
                                                   << ""
                                                   << "https://example.com" << false;
        QTest::newRow("name beside punctuation") << "Go: sign in"
                                                 << "Go"
                                                 << "" << true;
        // The first Bank is part of Banking. The search has to go on to the second, which stands
        // free.
        QTest::newRow("a later free occurrence") << "Banking at Bank – Browser"
                                                 << "Bank"
                                                 << "" << true;
        // The name is followed directly by another character of the same script. Such scripts do
        // not part words with spaces, so the rule about whole words must not refuse it.
        QTest::newRow("name in a script without spaces") << "招商银行网上银行登录"
                                                         << "招商银行"
                                                         << "" << true;
        // The name is one blank, which the title does contain. It has to count as no name, or it
        // would match nearly every window.
        QTest::newRow("blank name and no address") << page << " "
                                                   << "" << false;
        QTest::newRow("empty title") << ""
                                     << "Example Bank"
                                     << "https://bank.example" << false;
    }
    void matchesWindowTitle()
    {
        QFETCH(QString, title);
        QFETCH(QString, siteName);
        QFETCH(QString, siteAddress);
        QFETCH(bool, matches);
        // The leading :: is needed because this slot has the same name and would hide the free
        // function.
        QCOMPARE(::matchesWindowTitle(title, siteName, siteAddress), matches);
    }
};

// Parsing and matching need no display, so a core application is enough for these tests.
QTEST_GUILESS_MAIN(TestAutoTypeSequence)
#include "test_auto_type_sequence.moc"

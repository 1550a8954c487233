/*
 * Pins down how the Text helpers trim blanks, pick a text's initial, take the host out of an
 * address and recognise an e-mail address. Each helper has a table slot and a test slot, which
 * QtTest pairs by name and runs once per row. The name and type in each QFETCH must match a column
 * of its table, which is checked only at run time. The rows share no state, so new ones can go
 * anywhere in a table.
 */
#include "core/text.h"

#include <QTest>

class TestText : public QObject
{
    Q_OBJECT

private slots:
    void trimmed_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("empty") << QString() << QString();
        // A null and an empty QString compare equal, so the result may be either.
        QTest::newRow("blanks only") << QStringLiteral("   ") << QString();
        QTest::newRow("ascii around") << QStringLiteral(" \t a b \r\n") << QStringLiteral("a b");
        QTest::newRow("inner line breaks stay")
            << QStringLiteral("\nline 1\nline 2\n") << QStringLiteral("line 1\nline 2");
        // U+FEFF is not White_Space in Unicode, so a trim by that property alone would leave it.
        // It goes at both ends but stays inside the text.
        QTest::newRow("byte-order mark")
            << QStringLiteral("\uFEFFname\uFEFF") << QStringLiteral("name");
        QTest::newRow("inner byte-order mark stays")
            << QStringLiteral("a\uFEFFb") << QStringLiteral("a\uFEFFb");
        QTest::newRow("no-break and ideographic spaces")
            << QStringLiteral("\u00A0\u3000x\u202F\u205F") << QStringLiteral("x");
        QTest::newRow("line and paragraph separators, NEL, ogham")
            << QStringLiteral("\u2028\u2029\u0085\u1680x\u2000\u200A") << QStringLiteral("x");
        // Not White_Space: zero-width space and the Mongolian vowel separator stay.
        QTest::newRow("zero-width space is not blank")
            << QStringLiteral("\u200Bx\u180E") << QStringLiteral("\u200Bx\u180E");
    }
    void trimmed()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Text::trimmed(input), expected);
    }

    void initial_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        // An empty text still gives something to show, a question mark.
        QTest::newRow("empty") << QString() << QStringLiteral("?");
        QTest::newRow("small letter") << QStringLiteral("github") << QStringLiteral("G");
        QTest::newRow("capital") << QStringLiteral("Bank") << QStringLiteral("B");
        QTest::newRow("digit") << QStringLiteral("9gag") << QStringLiteral("9");
        // The text is not trimmed first, so a caller that wants a letter has to trim it.
        QTest::newRow("blank first") << QStringLiteral(" x") << QStringLiteral(" ");
        QTest::newRow("accented") << QStringLiteral("école") << QStringLiteral("É");
        // The initial is a whole character as the reader sees it: "e" and its accent are two code
        // units, and upper-casing changes only the letter.
        QTest::newRow("combining mark kept with its letter")
            << QStringLiteral("e\u0301cole") << QStringLiteral("E\u0301");
        // One character in two UTF-16 units. Taking only the first unit would leave half a pair,
        // which is not valid text. It has no upper-case form and stays as it is.
        QTest::newRow("surrogate pair whole")
            << QStringLiteral("\U0001D4B6bc") << QStringLiteral("\U0001D4B6");
        // Two code points, four UTF-16 units, are shown as one flag.
        QTest::newRow("emoji flag whole") << QStringLiteral("\U0001F1EE\U0001F1F3 India")
                                          << QStringLiteral("\U0001F1EE\U0001F1F3");
        // Upper-casing can lengthen the text, so a caller must not count on a single letter.
        QTest::newRow("German sharp s upper-cases to SS")
            << QStringLiteral("ßtraße") << QStringLiteral("SS");
    }
    void initial()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        QCOMPARE(Text::initial(input), expected);
    }

    void hostOf_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blanks") << "  "
                                << "";
        QTest::newRow("full, lower-cased") << "HTTPS://Login.Example.COM/a?b#c"
                                           << "login.example.com";
        // A URL parser reads an address without a scheme as a path with no host, so this case
        // needs handling of its own.
        QTest::newRow("without a scheme") << "example.co.uk/login"
                                          << "example.co.uk";
        QTest::newRow("port and user left out") << "ftp://ann@files.example:2121/"
                                                << "files.example";
        QTest::newRow("pasted with blanks") << " example.org "
                                            << "example.org";
        // The blank inside cannot be part of a host, and the answer is empty, not a guess.
        QTest::newRow("not an address") << "my bank"
                                        << "";
    }
    void hostOf()
    {
        QFETCH(QString, address);
        QFETCH(QString, host);
        QCOMPARE(Text::hostOf(address), host);
    }

    void isEmailAddress_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("email");
        // The rows ask for exactly one @ with text before it, no blank, and a dot in the domain
        // with something on either side.
        QTest::newRow("plain") << "ann@mail.example" << true;
        QTest::newRow("dots in the domain") << "ann@a.b.c" << true;
        QTest::newRow("no dot after the @") << "ann@local" << false;
        QTest::newRow("dot right after the @") << "ann@.example" << false;
        QTest::newRow("dot at the end only") << "ann@example." << false;
        QTest::newRow("nothing before the @") << "@mail.example" << false;
        QTest::newRow("two @") << "ann@b@mail.example" << false;
        QTest::newRow("a blank") << "ann @mail.example" << false;
        QTest::newRow("empty") << "" << false;
        // Backtracked pattern matches took time in the square of the length on these.
        QTest::newRow("long, two @") << "a@" + QString(200'000, u'.') + "@" << false;
        // Accepted despite its 200,000 letters: only the shape counts, not the length. The dot
        // comes near the very end, so the whole domain has to be read.
        QTest::newRow("long") << "a@" + QString(200'000, u'b') + ".c" << true;
    }
    void isEmailAddress()
    {
        QFETCH(QString, text);
        QFETCH(bool, email);
        QCOMPARE(Text::isEmailAddress(text), email);
    }
};

QTEST_GUILESS_MAIN(TestText)
#include "test_text.moc"

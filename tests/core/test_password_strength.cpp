// The strength bands from zxcvbn's estimate, with the entry's own words.

#include "core/password_strength.h"

#include <QTest>

using PasswordStrength::Band;

// QtTest runs each _data slot first and then the slot of the same name once per row of its table.
// A slot without a _data partner runs once.
class TestPasswordStrength : public QObject
{
    Q_OBJECT

private slots:
    void passwordsFallInTheirBands_data();
    void passwordsFallInTheirBands();
    void bandBoundaries_data();
    void bandBoundaries();
    void onlyTheFirst256CharactersAreScored();
    void userWordsSplitAndLowerCase();
    void userWordsOfHugeTextsAreCapped_data();
    void userWordsOfHugeTextsAreCapped();
    void bandNames();
};

// The texts are what the password's entry holds. They go through userWords before scoring, so a
// row can give the same password another band just by changing them.
void TestPasswordStrength::passwordsFallInTheirBands_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QStringList>("texts"); // site name, e-mail, nickname
    QTest::addColumn<Band>("band");

    const QStringList none;
    QTest::newRow("empty") << "" << none << Band::Bad;
    QTest::newRow("the commonest password") << "password" << none << Band::Bad;
    QTest::newRow("one letter") << "a" << none << Band::Poor;
    QTest::newRow("leet dictionary word") << "Tr0ub4dour&3" << none << Band::Poor;
    QTest::newRow("four common words") << "correct horse battery staple" << none << Band::Weak;
    // This row and the next share one password and differ in their texts: an unrelated site leaves
    // it Weak (40 bits or more), while its own site's name pulls it below 40, to Poor.
    QTest::newRow("name and year, unrelated site")
        << "Ostrelbank2024" << QStringList{"GitHub", "zoe@example.com", "zoe"} << Band::Weak;
    // The same password on the site it is named after is guessed first.
    QTest::newRow("site name and year")
        << "Ostrelbank2024" << QStringList{"OstrelBank", "zoe@example.com", ""} << Band::Poor;
    // A password that is nothing but the site name counts as already known: Bad means 0 bits or
    // less, whereas even the single letter "a" above stays over 0. The match has to come from the
    // lower-cased copy of the name.
    QTest::newRow("site name in another case")
        << "ostrelbank" << QStringList{"OSTRELBANK", "", ""} << Band::Bad;
    QTest::newRow("e-mail's local part")
        << "zoemiller" << QStringList{"Mail", "zoemiller@example.com", ""} << Band::Poor;
    // The nickname has a blank where the password has a hyphen, so the whole text is not found in
    // it. Only the separate words "sunny" and "harbor" are.
    QTest::newRow("nickname") << "Sunny-Harbor-42" << QStringList{"Forum", "", "sunny harbor"}
                              << Band::Poor;
    QTest::newRow("random 12") << "kD8#mQ2$vL9!" << none << Band::Good;
    QTest::newRow("generated 16") << "rT7#kq2!Vx9$Lm3@" << none << Band::Good;
    QTest::newRow("random 20") << "e8Hq!2mZ#9vR$kT4pW&7" << none << Band::Excellent;

    // The text is fixed, so each run scores the same one. 7919 leaves 2 when divided by the
    // alphabet's 39, so the index moves on by 2: 13, 15, 17 give "n", "p", "r". The sequence uses
    // each character once before it repeats after 39.
    QString random300;
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789!@#");
    for (int i = 0; i < 300; ++i)
        random300 += alphabet.at((i * 7919 + 13) % alphabet.size());
    QTest::newRow("300 random characters") << random300 << none << Band::Excellent;
    // Length alone must not lift a password: the repeats bring this one just above 0 bits, still
    // below 40.
    QTest::newRow("300 times the same letter") << QString(300, 'a') << none << Band::Poor;
}

void TestPasswordStrength::passwordsFallInTheirBands()
{
    QFETCH(QString, password);
    QFETCH(QStringList, texts);
    QFETCH(Band, band);
    const double bits = PasswordStrength::entropyBits(password, PasswordStrength::userWords(texts));
    // The estimate is passed as the message, so that a failed row shows how far it was from its
    // band.
    QVERIFY2(PasswordStrength::bandOf(bits) == band, qPrintable(QString::number(bits)));
    // evaluate must agree with the two separate steps above, entropyBits followed by bandOf.
    QCOMPARE(PasswordStrength::evaluate(password, PasswordStrength::userWords(texts)), band);
}

// A limit belongs to the band above it: 39.99 is Poor and 40 is Weak. Zero is the exception, since
// it is still Bad and Poor starts just above it.
void TestPasswordStrength::bandBoundaries_data()
{
    QTest::addColumn<double>("bits");
    QTest::addColumn<Band>("band");
    QTest::newRow("negative") << -1.0 << Band::Bad;
    QTest::newRow("0") << 0.0 << Band::Bad;
    QTest::newRow("just above 0") << 0.01 << Band::Poor;
    QTest::newRow("below 40") << 39.99 << Band::Poor;
    QTest::newRow("40") << 40.0 << Band::Weak;
    QTest::newRow("below 75") << 74.99 << Band::Weak;
    QTest::newRow("75") << 75.0 << Band::Good;
    QTest::newRow("below 100") << 99.99 << Band::Good;
    QTest::newRow("100") << 100.0 << Band::Excellent;
}

void TestPasswordStrength::bandBoundaries()
{
    QFETCH(double, bits);
    QFETCH(Band, band);
    QCOMPARE(PasswordStrength::bandOf(bits), band);
}

void TestPasswordStrength::onlyTheFirst256CharactersAreScored()
{
    const QString strong = QStringLiteral("e8Hq!2mZ#9vR$kT4pW&7");
    QString head;
    // The text is 20 characters long, so for a limit of 256 the loop stops at 13 copies, 260
    // characters, and the cut below takes off the last 4.
    while (head.size() < PasswordStrength::ScoredLength)
        head += strong;
    head.truncate(PasswordStrength::ScoredLength);
    const double scored = PasswordStrength::entropyBits(head);
    // What follows the 256th character changes nothing, however strong.
    QCOMPARE(PasswordStrength::entropyBits(head + QString(44, 'a')), scored);
    QCOMPARE(PasswordStrength::entropyBits(head + strong + strong), scored);
    // The counter-check: 200 characters lie within the limit and must score differently. Without
    // it, an estimate that had stopped depending on length would pass the two comparisons above.
    QVERIFY(PasswordStrength::entropyBits(head.left(200)) != scored);

    // Characters, not UTF-16 units: a surrogate pair counts once and is never cut.
    const QString face = QString::fromUcs4(U"\U0001F600");
    // Each face takes two UTF-16 units, so the text's size() is twice the count.
    const auto faces = [&face](int count) {
        QString text;
        for (int i = 0; i < count; ++i)
            text += face;
        return text;
    };
    QCOMPARE(PasswordStrength::entropyBits(faces(300)), PasswordStrength::entropyBits(faces(256)));
    // 128 faces are 256 UTF-16 units. If the limit counted units, 256 faces would be cut down to
    // these 128 and the two scores would be equal.
    QVERIFY(PasswordStrength::entropyBits(faces(128)) != PasswordStrength::entropyBits(faces(256)));
}

// The expected list fixes the order as well: the trimmed text as typed, its lower-case form if
// that differs, then its lower-case parts. A word is listed once, so the "com" of the e-mail
// address is missing after that of the site name.
void TestPasswordStrength::userWordsSplitAndLowerCase()
{
    QCOMPARE(PasswordStrength::userWords({"My-Bank.com", " zoe@example.com ", ""}),
             (QStringList{"My-Bank.com", "my-bank.com", "my", "bank", "com", "zoe@example.com",
                          "zoe", "example"}));
    QVERIFY(PasswordStrength::userWords({"", "  "}).isEmpty());
}

void TestPasswordStrength::userWordsOfHugeTextsAreCapped_data()
{
    // Gives "w0 w1 ... w4999 ", far more words than a single text may contribute.
    QString manyWords;
    for (int i = 0; i < 5000; ++i)
        manyWords += QStringLiteral("w%1 ").arg(i);
    QTest::addColumn<QString>("siteName");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QStringList>("kept"); // among the words, whatever the other fields hold
    // "zed" comes from the nickname that the test passes to entryWords. As the last field, it
    // would be the first to go if the texts shared one limit.
    QTest::newRow("thousands of words in the site name")
        << manyWords << "zoe@example.com" << QStringList{"w0", "w1", "zoe@example.com", "zed"};
    QTest::newRow("thousands of words in the e-mail")
        << "My-Bank.com" << manyWords << QStringList{"my-bank.com", "bank", "w0", "zed"};
    // An overlong word is shortened to the scored length, not dropped, so its beginning still
    // counts against a password.
    QTest::newRow("one word of a million characters")
        << QString(1'000'000, 'x') << "zoe@example.com"
        << QStringList{QString(PasswordStrength::ScoredLength, 'x'), "zoe", "zed"};
}

// Each text gives at most its first words, none longer than what is scored of a password (a
// longer one could never be found whole in it): the scoring's work stays bounded whatever was
// pasted into a field, and one huge field crowds out none of the others' words.
void TestPasswordStrength::userWordsOfHugeTextsAreCapped()
{
    QFETCH(QString, siteName);
    QFETCH(QString, email);
    QFETCH(QStringList, kept);
    const QStringList words = PasswordStrength::entryWords(siteName, email, "Zed");
    // The factor 3 stands for the site name, e-mail and nickname, each with its own limit.
    QVERIFY2(words.size() <= 3 * PasswordStrength::MaxWordsPerText,
             qPrintable(QString::number(words.size())));
    for (const QString &word : words)
        QVERIFY(word.size() <= PasswordStrength::ScoredLength);
    // The message shows 20 characters at most, as one of the expected words is as long as the
    // scored length.
    for (const QString &word : kept)
        QVERIFY2(words.contains(word), qPrintable(word.left(20)));
}

void TestPasswordStrength::bandNames()
{
    QCOMPARE(PasswordStrength::name(Band::Bad), QStringLiteral("Bad"));
    QCOMPARE(PasswordStrength::name(Band::Poor), QStringLiteral("Poor"));
    QCOMPARE(PasswordStrength::name(Band::Weak), QStringLiteral("Weak"));
    QCOMPARE(PasswordStrength::name(Band::Good), QStringLiteral("Good"));
    QCOMPARE(PasswordStrength::name(Band::Excellent), QStringLiteral("Excellent"));
    QVERIFY(PasswordStrength::isWeak(Band::Weak));
    QVERIFY(!PasswordStrength::isWeak(Band::Good));
}

// The generated main sets up no GUI, so the test needs no display. The .moc include has to follow
// because the Q_OBJECT class is declared in this .cpp.
QTEST_GUILESS_MAIN(TestPasswordStrength)
#include "test_password_strength.moc"

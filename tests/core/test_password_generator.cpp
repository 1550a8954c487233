// The password generator: its character sets, the every-set rule and its shuffle, passphrases,
// the entropy figures and the options as settings keep them. Scripted random sources pin the
// draws; the system's shows nothing slips through over many runs.

#include "core/password_generator.h"

#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <limits>

using Options = PasswordGenerator::Options;
using Kind = PasswordGenerator::Kind;

// Lets the test tables hold Options as a column type. The macro has to stand outside any
// namespace, ahead of the slots that use such a column.
Q_DECLARE_METATYPE(Options)

namespace {

// Plays `draws` back, then 0; `extra` counts the draws asked past the script.
PasswordGenerator::RandomSource scripted(const QList<quint32> &draws, int *extra = nullptr)
{
    // The closure owns a copy of the script and its position, hence mutable. `extra` stays a
    // pointer to the caller's counter, which must outlive the generator.
    return [draws, at = qsizetype(0), extra]() mutable {
        if (at < draws.size())
            return draws[at++];
        // Running out is counted, not reported here, because the generator can't handle an error
        // from its source. The tests check afterwards that the count is still 0.
        if (extra)
            ++*extra;
        return 0u;
    };
}

PasswordGenerator::RandomSource counting()
{
    // Starts at 0 for each source made, and goes on counting across several passwords from the
    // same generator.
    return [next = 0u]() mutable { return next++; };
}

PasswordGenerator::RandomSource constant(quint32 draw)
{
    return [draw] { return draw; };
}

// Sources that would starve a set if the rule were left to chance.
enum class Source
{
    System,
    Zero,
    TwentyFive,
    Counting,
    HighestAccepted, // near the top of the range, yet below every bound's limit
};

PasswordGenerator::RandomSource sourceOf(Source source)
{
    switch (source) {
    case Source::Zero:
        return constant(0);
    case Source::TwentyFive:
        return constant(25);
    case Source::Counting:
        return counting();
    case Source::HighestAccepted:
        // A draw is taken only below the largest multiple of the bound within 2^32, and at most
        // bound - 1 values lie above that. For bounds up to 128, the longest shuffle, the limit is
        // at least 4294967169, and this draw is 4294967168. A constant source at or over a limit
        // would be drawn again without end.
        return constant(std::numeric_limits<quint32>::max() - 127);
    // Leaves the switch for the return below. With no default label, a compiler can warn when a
    // new Source is not handled.
    case Source::System:
        break;
    }
    return PasswordGenerator::systemRandom();
}

// Each set the options choose, on its own.
QStringList chosenSets(const Options &options)
{
    QStringList sets;
    for (const auto flag :
         {&Options::lowerCase, &Options::capitals, &Options::digits, &Options::symbols}) {
        if (!(options.*flag))
            continue;
        // All four flags are on by default, so they must be turned off explicitly before one is
        // set.
        Options alone{.lowerCase = false, .capitals = false, .digits = false, .symbols = false};
        alone.*flag = true;
        // Look-alikes have to be left out here too. Otherwise a set would hold characters that the
        // password's own alphabet lacks.
        alone.avoidLookAlikes = options.avoidLookAlikes;
        sets << PasswordGenerator::alphabet(alone);
    }
    return sets;
}

Options characters(int length, bool lowerCase, bool capitals, bool digits, bool symbols,
                   bool avoidLookAlikes = false, bool everySet = false)
{
    // Designated initialisers must follow the order in which the members are declared. What isn't
    // named, such as the kind and the word count, keeps its default.
    return {.length = length,
            .lowerCase = lowerCase,
            .capitals = capitals,
            .digits = digits,
            .symbols = symbols,
            .avoidLookAlikes = avoidLookAlikes,
            .everySet = everySet};
}

// The counterpart of characters() for phrases. The character options keep their defaults, which
// play no part in a phrase.
Options passphrase(int words, const QString &separator = QStringLiteral("-"),
                   bool capitalise = false, bool addDigit = false)
{
    return {.kind = Kind::Passphrase,
            .words = words,
            .separator = separator,
            .capitalise = capitalise,
            .addDigit = addDigit};
}

} // namespace

class TestPasswordGenerator : public QObject
{
    Q_OBJECT

private slots:
    void defaultsDrawAsTheEntryDialogAlwaysHas();
    void alphabets_data();
    void alphabets();
    void everySetIsPresent_data();
    void everySetIsPresent();
    void shuffleReachesEveryOrderOnce();
    void countsAreClamped_data();
    void countsAreClamped();
    void passphrases_data();
    void passphrases();
    void passphrasesFromTheSystemSource();
    void wordList();
    void entropy_data();
    void entropy();
    void settingsReadBackTheSame_data();
    void settingsReadBackTheSame();
    void unreadableSettings_data();
    void unreadableSettings();
};

// The entry dialog's generator before the options: 16 uniform draws over the same 72
// characters, a draw from the biased top of the range drawn again. Expected texts worked out
// with that code from the same draws.
void TestPasswordGenerator::defaultsDrawAsTheEntryDialogAlwaysHas()
{
    QCOMPARE(PasswordGenerator::alphabet({}),
             "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!@#$%^&*()");
    // 2^32 = 72 * 59652323 + 40, so draws from 4294967256 up are rejected. The first two are drawn
    // again. The third is the highest one accepted and gives 4294967255 % 72 = 71, the last
    // character, ")", with which the first password begins.
    const QList<quint32> rejectedFirst = {0xFFFFFFFFu, 4294967256u, 4294967255u};
    qsizetype at = 0;
    quint32 state = 20240601;
    // Captures by reference, so both calls to generate() draw from one continuing stream: the
    // rejected values are used up in the first call, and the second goes on where it stopped.
    const PasswordGenerator generator([&] {
        if (at < rejectedFirst.size())
            return rejectedFirst[at++];
        // A simple fixed sequence that relies on unsigned arithmetic wrapping at 2^32. The
        // expected texts depend on these constants and on the starting state.
        state = state * 1664525u + 1013904223u;
        return state;
    });
    QCOMPARE(generator.generate({}), ")SJM*OF65edE1a)Y");
    QCOMPARE(generator.generate({}), "H&twT#F6PeB!1aFA");
}

void TestPasswordGenerator::alphabets_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<QString>("alphabet");

    const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    // Without "l" and "o". The capitals lose "I" and "O" and the digits "0" and "1", while the
    // symbols stay whole.
    const QString lowerClear = QStringLiteral("abcdefghijkmnpqrstuvwxyz");
    QTest::newRow("lower case") << characters(16, true, false, false, false) << lower;
    QTest::newRow("capitals and digits") << characters(16, false, true, true, false)
                                         << QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");
    QTest::newRow("symbols") << characters(16, false, false, false, true)
                             << QStringLiteral("!@#$%^&*()");
    QTest::newRow("all, no look-alikes")
        << characters(16, true, true, true, true, true)
        << lowerClear + QStringLiteral("ABCDEFGHJKLMNPQRSTUVWXYZ23456789!@#$%^&*()");
    QTest::newRow("digits, no look-alikes")
        << characters(16, false, false, true, false, true) << QStringLiteral("23456789");
    // With nothing chosen there would be no character to draw, so lower case steps in, and
    // look-alikes are still left out of it if asked.
    QTest::newRow("none chosen: lower case") << characters(16, false, false, false, false) << lower;
    QTest::newRow("none chosen, no look-alikes")
        << characters(16, false, false, false, false, true) << lowerClear;
}

// The alphabet in order; a counting source spells it out, so every character is reachable and
// none favoured; the system's never leaves it.
void TestPasswordGenerator::alphabets()
{
    QFETCH(Options, options);
    QFETCH(QString, alphabet);

    QCOMPARE(PasswordGenerator::alphabet(options), alphabet);
    // The length must survive clamping for the next comparison to hold. The shortest alphabet
    // here, the digits without look-alikes, has eight characters, exactly the lowest length
    // allowed.
    options.length = int(alphabet.size());
    // Draw i picks character i, since each count is below the alphabet's size. This works only
    // while everySet is off, because that rule draws from single sets and then shuffles.
    QCOMPARE(PasswordGenerator(counting()).generate(options), alphabet);

    const PasswordGenerator generator;
    // Both ways of building a password are run, the plain draws and the ones with a guaranteed
    // character per set. Neither may change the length or bring in a foreign character.
    for (const bool everySet : {false, true}) {
        options.everySet = everySet;
        for (int i = 0; i < 200; ++i) {
            const QString password = generator.generate(options);
            QCOMPARE(password.size(), options.length);
            for (const QChar c : password)
                QVERIFY2(alphabet.contains(c), qPrintable(password));
        }
    }
}

void TestPasswordGenerator::everySetIsPresent_data()
{
    QTest::addColumn<Source>("source");
    QTest::addColumn<Options>("options");

    const std::pair<const char *, Source> sources[] = {
        {"system", Source::System},
        {"always 0", Source::Zero},
        {"always 25", Source::TwentyFive},
        {"counting", Source::Counting},
        {"highest accepted", Source::HighestAccepted},
    };
    // Eight characters with four sets leave four free draws, the tightest case offered. At 128 the
    // shuffle uses its largest bound, and a single set checks that the rule does no harm where it
    // has nothing to add.
    const std::pair<const char *, Options> choices[] = {
        {"all four, shortest", characters(8, true, true, true, true, false, true)},
        {"all four, no look-alikes", characters(8, true, true, true, true, true, true)},
        {"digits and symbols", characters(8, false, false, true, true, false, true)},
        {"lower case and symbols, longest", characters(128, true, false, false, true, false, true)},
        {"capitals alone", characters(8, false, true, false, false, false, true)},
    };
    // Crosses the five sources with the five choices into 25 rows, named after both.
    for (const auto &[sourceName, source] : sources) {
        for (const auto &[choiceName, options] : choices)
            QTest::addRow("%s, %s", choiceName, sourceName) << source << options;
    }
}

void TestPasswordGenerator::everySetIsPresent()
{
    QFETCH(Source, source);
    QFETCH(Options, options);

    const PasswordGenerator generator(sourceOf(source));
    const QStringList sets = chosenSets(options);
    const QString alphabet = PasswordGenerator::alphabet(options);
    // The system source needs many runs for a missing rule to show. Eight free draws from 72
    // characters lack a digit with probability (62 / 72)^8, about 0.30, so some 150 of 500
    // passwords would fail. The fixed sources repeat or count on, and 20 runs are enough.
    for (int i = 0; i < (source == Source::System ? 500 : 20); ++i) {
        const QString password = generator.generate(options);
        QCOMPARE(password.size(), options.length);
        for (const QString &set : sets) {
            // Looks for the set anywhere in the password, as the shuffle may move the guaranteed
            // character to any position.
            const bool present = std::any_of(password.begin(), password.end(),
                                             [&](QChar c) { return set.contains(c); });
            QVERIFY2(present, qPrintable(password + QStringLiteral(" lacks ") + set));
        }
        for (const QChar c : password)
            QVERIFY2(alphabet.contains(c), qPrintable(password));
    }
}

// With every set guaranteed, one character is drawn from each set, the rest from all, then the
// whole is shuffled. Over every sequence of shuffle draws, each of the 8! orders comes out
// exactly once: the shuffle is uniform, and the guaranteed ones can land anywhere.
void TestPasswordGenerator::shuffleReachesEveryOrderOnce()
{
    const Options options = characters(8, true, true, true, true, false, true);
    // 'a', 'A', '0', '!' from the sets, then "bcde" from all.
    const QList<quint32> drawn = {0, 0, 0, 0, 1, 2, 3, 4};
    QSet<QString> orders;
    int extra = 0;
    for (int sequence = 0; sequence < 40320; ++sequence) {
        QList<quint32> draws = drawn;
        // The draw for position i is below i + 1, from 7 down to 1.
        for (int bound = 8, rest = sequence; bound >= 2; rest /= bound, --bound)
            draws << quint32(rest % bound);
        orders << PasswordGenerator(scripted(draws, &extra)).generate(options);
    }
    // Eight draws for characters and seven for the shuffle use up the script. Had the shuffle
    // asked for fewer, sequences that differ only in the unread draws would give the same order
    // and the set below would be too small.
    QCOMPARE(extra, 0);
    // The set drops duplicates, so as many entries as sequences means that no order came twice.
    QCOMPARE(orders.size(), 40320);
    for (const QString &order : std::as_const(orders)) {
        QString sorted = order;
        // Sorting by character code puts "!" before "0", then capitals, then lower case. Equal
        // sorted texts show that the shuffle neither lost nor doubled a character.
        std::sort(sorted.begin(), sorted.end());
        QCOMPARE(sorted, QStringLiteral("!0Aabcde"));
    }
}

void TestPasswordGenerator::countsAreClamped_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expectedLength");
    QTest::addColumn<int>("words");
    QTest::addColumn<int>("expectedWords");

    // The largest int checks that a count is limited before it is used for sizes or sums.
    constexpr int huge = std::numeric_limits<int>::max();
    QTest::newRow("negative") << -1 << 8 << -1 << 3;
    QTest::newRow("just below") << 7 << 8 << 2 << 3;
    QTest::newRow("lowest") << 8 << 8 << 3 << 3;
    QTest::newRow("inside") << 40 << 40 << 7 << 7;
    QTest::newRow("highest") << 128 << 128 << 12 << 12;
    QTest::newRow("just above") << 129 << 128 << 13 << 12;
    QTest::newRow("far above") << huge << 128 << huge << 12;
}

void TestPasswordGenerator::countsAreClamped()
{
    QFETCH(int, length);
    QFETCH(int, expectedLength);
    QFETCH(int, words);
    QFETCH(int, expectedWords);

    const PasswordGenerator generator;
    Options options = characters(length, true, true, true, true);
    // Clamping is checked on the options and again through generate(), which gets them as they are
    // and must apply the same limits itself.
    QCOMPARE(options.normalised().length, expectedLength);
    QCOMPARE(generator.generate(options).size(), expectedLength);
    // The guaranteed characters take a separate path, which must count them within the length and
    // not on top of it.
    options.everySet = true;
    QCOMPARE(generator.generate(options).size(), expectedLength);

    // The words are counted by splitting, so the separator must not occur in a word. A hyphen
    // would cut "t-shirt" in two, while no word has a blank.
    options = passphrase(words, QStringLiteral(" "));
    QCOMPARE(options.normalised().words, expectedWords);
    QCOMPARE(generator.generate(options).split(QLatin1Char(' ')).size(), expectedWords);
}

void TestPasswordGenerator::passphrases_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<QList<quint32>>("draws");
    QTest::addColumn<QString>("expected");

    // Word draws (0 abacus, 1 abdomen, 2 abdominal, 6639 t-shirt, 7775 zoom), then with a
    // digit: which word it follows, then the digit.
    QTest::newRow("three words") << passphrase(3) << QList<quint32>{0, 7775, 2}
                                 << "abacus-zoom-abdominal";
    // 2^32 = 7776 * 552336 + 2560: draws from 4294964736 up are drawn again.
    QTest::newRow("a draw from the biased top is drawn again")
        << passphrase(3) << QList<quint32>{4294964736u, 0xFFFFFFFFu, 7775 + 7776 * 5, 0, 1}
        << "zoom-abacus-abdomen";
    // Only the first letter of a word is raised: the part after the hyphen in "T-shirt" stays
    // small.
    QTest::newRow("a space, capitalised") << passphrase(3, QStringLiteral(" "), true)
                                          << QList<quint32>{0, 1, 6639} << "Abacus Abdomen T-shirt";
    // An empty separator is a valid choice and joins the words directly. It is not replaced by a
    // default.
    QTest::newRow("no separator") << passphrase(3, QString()) << QList<quint32>{0, 1, 2}
                                  << "abacusabdomenabdominal";
    QTest::newRow("a longer separator")
        << passphrase(3, QStringLiteral(" :: ")) << QList<quint32>{2, 1, 0}
        << "abdominal :: abdomen :: abacus";
    // After the three word draws, 1 selects the second word by its index from 0, and 7 is the
    // digit put behind it, before the separator.
    QTest::newRow("a digit after the middle word")
        << passphrase(3, QStringLiteral("-"), false, true) << QList<quint32>{0, 1, 2, 1, 7}
        << "abacus-abdomen7-abdominal";
    // With four words, position 3 is the last one, so the digit ends the phrase and no separator
    // follows it.
    QTest::newRow("a digit after the last word, capitalised")
        << passphrase(4, QStringLiteral("."), true, true) << QList<quint32>{0, 1, 2, 7775, 3, 9}
        << "Abacus.Abdomen.Abdominal.Zoom9";
    // Draw 0 puts the digit behind the first word, so the position counts from 0 here as well.
    // This is also the highest word count, which takes 14 draws in all.
    QTest::newRow("twelve words, digit first")
        << passphrase(12, QStringLiteral("-"), false, true)
        << QList<quint32>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 0}
        << "abacus0-abdomen-abdominal-abide-abiding-ability-ablaze-able-abnormal-abrasion-"
           "abrasive-abreast";
}

// Exactly the words, capitals, digit and separator the draws ask for, and no draw wasted.
void TestPasswordGenerator::passphrases()
{
    QFETCH(Options, options);
    QFETCH(QList<quint32>, draws);
    QFETCH(QString, expected);

    int extra = 0;
    QCOMPARE(PasswordGenerator(scripted(draws, &extra)).generate(options), expected);
    QCOMPARE(extra, 0);
}

void TestPasswordGenerator::passphrasesFromTheSystemSource()
{
    // Turns on everything that alters a word, so the loop has to undo the digit and the capital
    // before it can look the word up.
    const Options options = passphrase(12, QStringLiteral(" "), true, true);
    const QStringList &list = PasswordGenerator::wordList();
    const QSet<QString> known(list.begin(), list.end());
    const PasswordGenerator generator;
    QSet<QString> seen;
    for (int i = 0; i < 200; ++i) {
        const QString phrase = generator.generate(options);
        seen << phrase;
        const QStringList words = phrase.split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);
        int digits = 0;
        // A copy, because the word is trimmed and lowered below while the phrase stays whole for
        // the failure messages.
        for (QString word : words) {
            QVERIFY2(word.at(0).isUpper(), qPrintable(phrase));
            // No word in the list ends in a digit, as wordList() checks, so a digit here is the
            // added one. It is counted and cut off.
            if (word.back().isDigit()) {
                ++digits;
                word.chop(1);
            }
            // Undoes the capital in the first letter only, which turns "T-shirt" back into the
            // list's "t-shirt".
            word[0] = word[0].toLower();
            QVERIFY2(known.contains(word), qPrintable(phrase));
        }
        QCOMPARE(digits, 1);
    }
    // A chance repeat among 7776^12 phrases is out of the question, so a smaller set would mean
    // that the source repeats itself.
    QCOMPARE(seen.size(), 200);
}

// The list as compiled in: the EFF long list whole, without the dice numbers.
void TestPasswordGenerator::wordList()
{
    const QStringList &list = PasswordGenerator::wordList();
    // 7776 is 6^5, one word for each result of five dice. The passphrase rows and the entropy
    // figures rest on this size, and their draws on the order, from 0 for "abacus" to 7775 for
    // "zoom".
    QCOMPARE(list.size(), 7776);
    QCOMPARE(list.first(), "abacus");
    QCOMPARE(list.last(), "zoom");
    // A word listed twice would be drawn twice as often, and log2(7776) bits per word would then
    // be too high.
    QCOMPARE(QSet<QString>(list.begin(), list.end()).size(), 7776);
    // Lower case with at most one hyphen inside. Capitalising, the added digit and splitting at
    // blanks all count on words of this shape.
    const QRegularExpression word(QStringLiteral("^[a-z]+(-[a-z]+)?$"));
    for (const QString &w : list)
        QVERIFY2(word.match(w).hasMatch(), qPrintable(w));
    QCOMPARE(list.filter(QStringLiteral("-")),
             QStringList({"drop-down", "felt-tip", "t-shirt", "yo-yo"}));
}

void TestPasswordGenerator::entropy_data()
{
    QTest::addColumn<Options>("options");
    QTest::addColumn<double>("bits");

    // Each word is a free choice from the whole list, worth about 12.92 bits.
    const double word = std::log2(7776.0);
    QTest::newRow("defaults") << Options{} << 16 * std::log2(72.0);
    QTest::newRow("lower case") << characters(8, true, false, false, false) << 8 * std::log2(26.0);
    QTest::newRow("none chosen counts as lower case")
        << characters(8, false, false, false, false) << 8 * std::log2(26.0);
    // The 72 characters less "l", "o", "I", "O", "0" and "1" leave 66.
    QTest::newRow("no look-alikes")
        << characters(20, true, true, true, true, true) << 20 * std::log2(66.0);
    // The figure describes the password that would really be made, so it uses the clamped 128 and
    // not the 500 asked for.
    QTest::newRow("length clamped")
        << characters(500, true, false, false, false) << 128 * std::log2(26.0);
    // Every set: the passwords that hold each chosen set, counted by inclusion-exclusion.
    QTest::newRow("every set of one")
        << characters(8, true, false, false, false, false, true) << 8 * std::log2(26.0);
    // Of the 20^8 passwords over both sets, 10^8 are all digits and 10^8 all symbols. No password
    // is both, so nothing has to be added back.
    QTest::newRow("every set of digits and symbols")
        << characters(8, false, false, true, true, false, true)
        << std::log2(std::pow(20.0, 8) - 2 * std::pow(10.0, 8));
    // With four sets, those lacking one set are taken away, those lacking two added back, and
    // those lacking three taken away again. The result is below the 8 * log2(72), about 49.36,
    // that free draws would give.
    QTest::newRow("every set of four")
        << characters(8, true, true, true, true, false, true) << 48.13824019514311;
    QTest::newRow("every set of four, no look-alikes")
        << characters(8, true, true, true, true, true, true) << 47.08844632512092;
    QTest::newRow("six words") << passphrase(6) << 6 * word;
    // All words are capitalised or none, so there is nothing to guess and the figure equals that
    // of the row above.
    QTest::newRow("capitals add nothing") << passphrase(6, QStringLiteral(" "), true) << 6 * word;
    // Ten digits after any of the three words.
    QTest::newRow("a digit") << passphrase(3, QStringLiteral("-"), false, true)
                             << 3 * word + std::log2(30.0);
    QTest::newRow("words clamped") << passphrase(20) << 12 * word;
}

void TestPasswordGenerator::entropy()
{
    QFETCH(Options, options);
    QFETCH(double, bits);
    // The tolerance allows for rounding in the logarithms. On failure the value is printed with 17
    // significant digits, enough to identify a double exactly.
    QVERIFY2(std::abs(PasswordGenerator::entropyBits(options) - bits) < 1e-9,
             qPrintable(QString::number(PasswordGenerator::entropyBits(options), 'g', 17)));
}

void TestPasswordGenerator::settingsReadBackTheSame_data()
{
    QTest::addColumn<Options>("options");

    QTest::newRow("defaults") << Options{};
    QTest::newRow("characters changed") << characters(40, false, true, true, false, true, true);
    QTest::newRow("passphrase") << passphrase(9, QStringLiteral("_"), true, true);
    // An empty separator must come back as empty and not be taken for a value that is absent.
    QTest::newRow("empty separator") << passphrase(3, QString());
    // A lone blank has to survive the file as well, without being trimmed to nothing.
    QTest::newRow("blank separator") << passphrase(12, QStringLiteral(" "));
}

// As a map, and through an INI file, where every value comes back as text.
void TestPasswordGenerator::settingsReadBackTheSame()
{
    QFETCH(Options, options);

    // The first comparison stays in memory with the values' own types, so a failure here points to
    // the map and not to the file.
    const QVariantMap map = options.toMap();
    QCOMPARE(Options::fromMap(map), options);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("settings.ini"));
    {
        QSettings settings(file, QSettings::IniFormat);
        settings.beginGroup(QStringLiteral("generator"));
        for (auto it = map.begin(); it != map.end(); ++it)
            settings.setValue(it.key(), it.value());
        settings.endGroup();
        // Writes the changes out now, so that status() can report a failed write. The closing
        // brace then ends this object before the file is opened for reading.
        settings.sync();
        QCOMPARE(settings.status(), QSettings::NoError);
    }
    QSettings settings(file, QSettings::IniFormat);
    settings.beginGroup(QStringLiteral("generator"));
    // The values are passed on just as QSettings returns them. Turning them back into numbers,
    // flags and a kind is the work of fromMap().
    QVariantMap read;
    for (const QString &key : settings.childKeys())
        read.insert(key, settings.value(key));
    // Both maps are sorted by key, so the order in which childKeys() lists them doesn't matter. A
    // key lost or added in the file shows up here.
    QCOMPARE(read.keys(), map.keys());
    QCOMPARE(Options::fromMap(read), options);
}

void TestPasswordGenerator::unreadableSettings_data()
{
    QTest::addColumn<QVariantMap>("map");
    QTest::addColumn<Options>("options");

    QTest::newRow("nothing stored") << QVariantMap() << Options{};
    // A readable number outside the range moves to the nearest limit and does not fall back to the
    // default: 500 becomes 128 and 1 becomes 3.
    QTest::newRow("out of range") << QVariantMap{{"length", 500}, {"words", 1}}
                                  << Options{.length = 128, .words = 3};
    // Four stored "false" values are readable, yet together they choose nothing. Lower case is
    // switched on in the options themselves, so a caller sees the set that will be used.
    QTest::newRow("no set chosen") << QVariantMap{{"lowerCase", false},
                                                  {"capitals", false},
                                                  {"digits", false},
                                                  {"symbols", false}}
                                   << characters(16, true, false, false, false);
    // Each value is judged on its own: an unknown kind, a length that is no number, a text that is
    // neither true nor false, an empty variant and a list in place of a text. An empty variant
    // must not count as false, or the digits would be lost.
    QTest::newRow("unreadable values keep their defaults")
        << QVariantMap{{"kind", "pin"},
                       {"length", "long"},
                       {"capitals", "yes"},
                       {"digits", QVariant()},
                       {"separator", QVariantList{"-"}}}
        << Options{};
    // The text "false" must switch the flag off although it isn't empty, and the separator "5"
    // must stay text although it looks like a number.
    QTest::newRow("texts as an INI file gives them") << QVariantMap{{"kind", "passphrase"},
                                                                    {"words", "7"},
                                                                    {"capitalise", "true"},
                                                                    {"lowerCase", "false"},
                                                                    {"separator", "5"}}
                                                     << Options{.kind = Kind::Passphrase,
                                                                .lowerCase = false,
                                                                .words = 7,
                                                                .separator = QStringLiteral("5"),
                                                                .capitalise = true};
}

void TestPasswordGenerator::unreadableSettings()
{
    QFETCH(QVariantMap, map);
    QFETCH(Options, options);
    // Compares the whole of the options, so keys missing from the map are checked too: they must
    // have their defaults.
    QCOMPARE(Options::fromMap(map), options);
}

QTEST_GUILESS_MAIN(TestPasswordGenerator)
#include "test_password_generator.moc"

// Our Material 3 colour math against the reference, @material/material-color-utilities 0.3.0,
// run in Node by reference_scheme.mjs. Colours must match exactly.

#include "platform/theme/color_scheme.h"
#include "platform/theme/hct.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace {

// A seed colour for schemeProbes(). The label only goes into the test row's name; the seed goes
// both to our code and to the reference.
struct SchemeCase
{
    const char *label;
    m3::Argb seed;
};

// Spread over hue and chroma; red, black and white reach the edges of sRGB.
const std::vector<SchemeCase> kSeeds{
    {"teal", 0xff009688},    {"grey", 0xff7d7f7c}, {"blue", 0xff1565c0},  {"yellow", 0xfffdd835},
    {"magenta", 0xffc2185b}, {"red", 0xffff0000},  {"black", 0xff000000}, {"white", 0xffffffff},
};
// Standard (the app's) first; the others reach the contrast and tone-pair adjustments.
const std::vector<double> kContrastLevels{0.0, -1.0, -0.5, 0.5, 1.0};

// Eight digits with the alpha, so a colour that differs only in its alpha still reads differently
// in a mismatch message: 0xff009688 gives "#ff009688".
QString hex(m3::Argb argb)
{
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0'));
}

// The form in which colours are sent to the reference. The mask drops the alpha and the zero
// padding keeps six digits: 0xff009688 becomes "#009688", where an unpadded number would give
// "#9688".
QString rgbHex(m3::Argb argb)
{
    return QStringLiteral("#%1").arg(argb & 0xffffff, 6, 16, QLatin1Char('0'));
}

struct Probe
{
    QString label;
    m3::Argb seed;
    bool dark;
    double contrast;
};

// Builds the same list in the same order at each call. The request, the row indices and the
// comparison each call it anew and match entries by position alone, so the order must not vary
// between calls. With 8 seeds, 2 modes and 5 contrasts there are 80 probes: index 17 is seed 1
// (grey), light, contrast -0.5, since 17 = 1 * 10 + 5 + 2.
std::vector<Probe> schemeProbes()
{
    std::vector<Probe> probes;
    for (const SchemeCase &seed : kSeeds) {
        for (const bool dark : {true, false}) {
            for (const double contrast : kContrastLevels) {
                probes.push_back({QStringLiteral("%1 %2 %3 contrast %4")
                                      .arg(QLatin1String(seed.label), rgbHex(seed.seed),
                                           dark ? u"dark" : u"light")
                                      .arg(contrast),
                                  seed.seed, dark, contrast});
            }
        }
    }
    return probes;
}

// Hue, chroma and tone to solve, including out-of-range hues, chromas beyond sRGB (the
// bisection path) and the near-0/100 tones that short-cut to greys.
std::vector<std::array<double, 3>> hctProbes()
{
    std::vector<std::array<double, 3>> probes;
    std::vector<double> hues;
    for (int hue = 0; hue < 360; hue += 15) {
        // The half degree keeps these 24 hues (0.5, 15.5 up to 345.5) off whole degrees; exactly 0
        // is added below.
        hues.push_back(hue + 0.5);
    }
    // The last two lie outside 0 to 360 and must wrap: -30 is the same hue as 330, and 725 the
    // same as 5. With these there are 28 hues, so 28 * 6 * 11 = 1848 probes.
    hues.insert(hues.end(), {0.0, 359.99, -30.0, 725.0});
    for (const double hue : hues) {
        for (const double chroma : {0.00005, 6.0, 16.0, 36.0, 84.0, 200.0}) {
            for (const double tone :
                 {0.00005, 1.0, 10.0, 35.0, 49.6, 50.0, 73.5, 90.0, 99.5, 99.99995, 100.0}) {
                probes.push_back({hue, chroma, tone});
            }
        }
    }
    return probes;
}

// A grid through the sRGB cube.
std::vector<m3::Argb> camProbes()
{
    std::vector<m3::Argb> probes;
    // 255 is 15 * 17, so a step of 17 lands on both 0 and 255: 16 values a channel, 4096 colours,
    // the 16 greys with equal channels among them.
    for (int r = 0; r < 256; r += 17) {
        for (int g = 0; g < 256; g += 17) {
            for (int b = 0; b < 256; b += 17) {
                probes.push_back(m3::argbFromRgb(r, g, b));
            }
        }
    }
    // The sRGB transfer curve is linear up to about 10 of 255. The grid goes from 0 straight to
    // 17, so this is the one probe with non-zero channels on that linear part.
    probes.push_back(m3::argbFromRgb(1, 2, 3));
    return probes;
}

// Distance between two hues in degrees, from 0 to 180, the short way round: 359.9 and 0.1 differ
// by 359.8, which gives 0.2. A plain difference would report a large error for hues on either side
// of red's zero point.
double circularDistance(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

} // namespace

// initTestCase() sends all the probes to the reference in a single Node run and keeps the answer;
// the comparing tests then rebuild the same probe lists, run our code on them and look up the
// expected value at the same index. tealDarkScheme() alone compares with constants written here.
class ColorSchemeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void roleNamesMatchReference();
    // Qt Test pairs this with schemeMatchesReference() by the _data suffix, so the two must be
    // renamed together.
    void schemeMatchesReference_data();
    void schemeMatchesReference();
    void tealDarkScheme();
    void solverMatchesReference();
    void hctOfColorsMatchesReference();

private:
    // The reference's whole answer, set once by initTestCase() and only read afterwards.
    // "schemes", "hct" and "cam" are arrays in probe order; "roles" lists the role names.
    QJsonObject m_reference;
};

void ColorSchemeTest::initTestCase()
{
    // A missing Node or reference library is a broken test setup, never a skip.
    const QString sourceDir = qEnvironmentVariable("OSTREL_SOURCE_DIR");
    QVERIFY2(!sourceDir.isEmpty(), "OSTREL_SOURCE_DIR is not set (ctest sets it)");
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    QVERIFY2(!node.isEmpty(), "node is not on PATH: the theme tests need Node.js 20 or later");
    const QString library =
        sourceDir + QStringLiteral("/node_modules/@material/material-color-utilities/package.json");
    QVERIFY2(
        QFileInfo::exists(library),
        qPrintable(QStringLiteral("%1 is missing: run `npm ci` in %2").arg(library, sourceDir)));
    const QString script = sourceDir + QStringLiteral("/tests/platform/theme/reference_scheme.mjs");

    QJsonArray schemes;
    for (const Probe &probe : schemeProbes()) {
        schemes.append(QJsonObject{{QStringLiteral("seed"), rgbHex(probe.seed)},
                                   {QStringLiteral("dark"), probe.dark},
                                   {QStringLiteral("contrast"), probe.contrast}});
    }
    QJsonArray hct;
    for (const auto &[hue, chroma, tone] : hctProbes()) {
        hct.append(QJsonArray{hue, chroma, tone});
    }
    QJsonArray cam;
    for (const m3::Argb argb : camProbes()) {
        cam.append(rgbHex(argb));
    }
    const QJsonObject request{{QStringLiteral("schemes"), schemes},
                              {QStringLiteral("hct"), hct},
                              {QStringLiteral("cam"), cam}};

    QProcess process;
    process.setWorkingDirectory(sourceDir);
    process.start(node, {script});
    QVERIFY2(process.waitForStarted(), qPrintable(process.errorString()));
    process.write(QJsonDocument(request).toJson(QJsonDocument::Compact));
    // Marks the end of the input once the pending data is written; a script that reads its input
    // to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    QVERIFY2(process.waitForFinished(120000), "the reference script did not finish");
    // The exit code means something only after a normal exit, so a crash is checked for
    // separately. Standard error is read apart from standard output, which keeps diagnostics out
    // of the JSON parsed below.
    QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
             qPrintable(QStringLiteral("the reference script failed:\n") +
                        QString::fromUtf8(process.readAllStandardError())));

    QJsonParseError error;
    const QJsonDocument answer = QJsonDocument::fromJson(process.readAllStandardOutput(), &error);
    QVERIFY2(answer.isObject(), qPrintable(error.errorString()));
    m_reference = answer.object();
    QCOMPARE(m_reference.value(u"schemes").toArray().size(), schemes.size());
    QCOMPARE(m_reference.value(u"hct").toArray().size(), hct.size());
    QCOMPARE(m_reference.value(u"cam").toArray().size(), cam.size());
}

void ColorSchemeTest::roleNamesMatchReference()
{
    QSet<QString> ours;
    for (const std::string &name : m3::colorRoleNames()) {
        ours.insert(QString::fromStdString(name));
    }
    QCOMPARE(qsizetype(m3::colorRoleNames().size()), ours.size()); // no duplicates
    QSet<QString> theirs;
    for (const QJsonValue &name : m_reference.value(u"roles").toArray()) {
        theirs.insert(name.toString());
    }
    // An absent "roles" key reads as an empty array; this reports it as such, before each of our
    // roles would be listed as extra.
    QVERIFY(!theirs.isEmpty());

    // subtract() changes the set it is called on, so both differences work on copies; ours and
    // theirs are each needed twice.
    const QStringList missing = QSet(theirs).subtract(ours).values();
    const QStringList extra = QSet(ours).subtract(theirs).values();
    QVERIFY2(missing.isEmpty(),
             qPrintable(QStringLiteral("roles we lack: ") + missing.join(u", ")));
    QVERIFY2(extra.isEmpty(),
             qPrintable(QStringLiteral("roles the reference lacks: ") + extra.join(u", ")));
}

void ColorSchemeTest::schemeMatchesReference_data()
{
    QTest::addColumn<int>("index");
    const std::vector<Probe> probes = schemeProbes();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        // Only the index is stored in the row; the test fetches the probe itself from a fresh
        // schemeProbes().
        QTest::newRow(qPrintable(probes[i].label)) << int(i);
    }
}

void ColorSchemeTest::schemeMatchesReference()
{
    QFETCH(int, index);
    const Probe probe = schemeProbes()[index];
    const QJsonObject expected = m_reference.value(u"schemes").toArray().at(index).toObject();
    const m3::ColorScheme scheme = m3::tonalSpotScheme(probe.seed, probe.dark, probe.contrast);
    // The loop below visits only the roles the scheme has, so a role left out would go unnoticed
    // without this count.
    QCOMPARE(scheme.roles.size(), m3::colorRoleNames().size());

    QStringList mismatches;
    for (const auto &[name, argb] : scheme.roles) {
        const QString role = QString::fromStdString(name);
        const QJsonValue want = expected.value(role);
        if (want.isUndefined()) {
            mismatches << QStringLiteral("%1: not in the reference").arg(role);
        } else if (m3::Argb(want.toDouble()) != argb) {
            mismatches << QStringLiteral("%1: ours %2, reference %3")
                              .arg(role, hex(argb), hex(m3::Argb(want.toDouble())));
        }
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u"\n")));
}

// Fixed expected colours for one seed, with the contrast left at its default. They are compared as
// hex strings so that a failure prints readable colours.
void ColorSchemeTest::tealDarkScheme()
{
    const m3::ColorScheme scheme = m3::tonalSpotScheme(0xff009688, /*dark=*/true);
    const std::pair<const char *, m3::Argb> expected[] = {
        {"primary", 0xff82d5c8},
        {"onPrimary", 0xff003731},
        {"primaryContainer", 0xff005048},
        {"secondary", 0xffb1ccc6},
        {"secondaryContainer", 0xff334b47},
        {"surface", 0xff0e1513},
        {"onSurface", 0xffdde4e1},
    };
    for (const auto &[role, argb] : expected) {
        const std::optional<m3::Argb> ours = scheme.role(role);
        QVERIFY2(ours.has_value(), role);
        QCOMPARE(hex(*ours), hex(argb));
    }
}

// Solves each hue, chroma and tone to a colour and wants the identical ARGB value. Differences are
// gathered and reported together, so one run shows whether a single probe or a whole range is off.
void ColorSchemeTest::solverMatchesReference()
{
    const auto probes = hctProbes();
    const QJsonArray expected = m_reference.value(u"hct").toArray();
    QStringList mismatches;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const auto &[hue, chroma, tone] = probes[i];
        const m3::Argb ours = m3::Hct::from(hue, chroma, tone).toArgb();
        const auto theirs = m3::Argb(expected.at(qsizetype(i)).toDouble());
        if (ours != theirs) {
            mismatches << QStringLiteral("H%1 C%2 T%3: ours %4, reference %5")
                              .arg(hue)
                              .arg(chroma)
                              .arg(tone)
                              .arg(hex(ours), hex(theirs));
        }
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u"\n")));
}

void ColorSchemeTest::hctOfColorsMatchesReference()
{
    // The C library and V8 may differ in the last bit of pow or atan2; a fault in the formulas
    // is far larger than this tolerance.
    constexpr double tolerance = 1e-9;
    const std::vector<m3::Argb> probes = camProbes();
    const QJsonArray expected = m_reference.value(u"cam").toArray();
    QStringList mismatches;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const m3::Hct ours = m3::Hct::fromArgb(probes[i]);
        const QJsonArray theirs = expected.at(qsizetype(i)).toArray();
        const double hue = theirs.at(0).toDouble();
        const double chroma = theirs.at(1).toDouble();
        const double tone = theirs.at(2).toDouble();
        // The hue of a grey is numerical noise.
        const bool hueMatters = chroma > 1e-6;
        // The reference's chroma decides whether hue counts, and hue is compared around the
        // circle; chroma and tone are checked for greys too.
        if ((hueMatters && circularDistance(ours.hue(), hue) > tolerance) ||
            std::abs(ours.chroma() - chroma) > tolerance ||
            std::abs(ours.tone() - tone) > tolerance) {
            // Seventeen significant digits tell any two doubles apart. The default six would print
            // the same number on both sides for a difference near the tolerance.
            mismatches << QStringLiteral("%1: ours H%2 C%3 T%4, reference H%5 C%6 T%7")
                              .arg(rgbHex(probes[i]))
                              .arg(ours.hue(), 0, 'g', 17)
                              .arg(ours.chroma(), 0, 'g', 17)
                              .arg(ours.tone(), 0, 'g', 17)
                              .arg(hue, 0, 'g', 17)
                              .arg(chroma, 0, 'g', 17)
                              .arg(tone, 0, 'g', 17);
        }
    }
    QVERIFY2(mismatches.isEmpty(), qPrintable(mismatches.join(u"\n")));
}

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ColorSchemeTest)
#include "test_color_scheme.moc"

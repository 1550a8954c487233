// The icon's committed renderings (the hicolor PNGs and the Windows .ico) are those of its SVG:
// scripts/render-icons.sh makes them, and a change to the SVG without it fails here.

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

namespace {

QString iconsDir()
{
    return qEnvironmentVariable("OSTREL_SOURCE_DIR") + QStringLiteral("/data/icons");
}

QImage rendered(int size)
{
    QSvgRenderer svg(iconsDir() + QStringLiteral("/app.svg"));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    return image;
}

// The mean difference per channel, 0 to 255. Two renderers (librsvg for the files, Qt SVG
// here) differ a little along edges; a changed shape or colour differs by far more.
double meanDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i)
            sum += std::abs(int(p[i]) - int(q[i]));
    }
    return sum / (x.width() * x.height() * 4.0);
}

QImage committed(int size)
{
    return QImage(iconsDir() + QStringLiteral("/hicolor/%1x%1/app.png").arg(size));
}

} // namespace

class TestAppIcon : public QObject
{
    Q_OBJECT

private slots:
    void pngsAreTheSvg_data();
    void pngsAreTheSvg();
    void windowsIconHoldsThePngs();
};

void TestAppIcon::pngsAreTheSvg_data()
{
    QTest::addColumn<int>("size");
    const QStringList sizes =
        QDir(iconsDir() + QStringLiteral("/hicolor")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QVERIFY(sizes.size() >= 6);
    for (const QString &size : sizes)
        QTest::newRow(qPrintable(size)) << size.section(QLatin1Char('x'), 0, 0).toInt();
}

void TestAppIcon::pngsAreTheSvg()
{
    QFETCH(int, size);
    const QImage png = committed(size);
    QCOMPARE(png.size(), QSize(size, size));
    const double difference = meanDifference(png, rendered(size));
    QVERIFY2(difference < 3.0,
             qPrintable(QStringLiteral("%1 px differs from the SVG by %2 a channel: run "
                                       "scripts/render-icons.sh")
                            .arg(size)
                            .arg(difference)));
}

void TestAppIcon::windowsIconHoldsThePngs()
{
    QImageReader ico(iconsDir() + QStringLiteral("/app.ico"));
    QVERIFY2(ico.canRead(), qPrintable(ico.errorString()));
    QList<int> sizes;
    do {
        const QImage entry = ico.read();
        QVERIFY2(!entry.isNull(), qPrintable(ico.errorString()));
        QCOMPARE(entry.width(), entry.height());
        QCOMPARE(meanDifference(entry, committed(entry.width())), 0.0);
        sizes << entry.width();
    } while (ico.jumpToNextImage());
    // What Windows asks of an application's icon: small, medium, large and 256 px.
    for (const int size : {16, 32, 48, 256})
        QVERIFY2(sizes.contains(size), qPrintable(QString::number(size)));
}

QTEST_GUILESS_MAIN(TestAppIcon)
#include "test_app_icon.moc"

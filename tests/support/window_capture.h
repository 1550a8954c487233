#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQuickWindow>
#include <QString>
#include <QTest>

// What a window shows once nothing on it moves: grabbed until three grabs in a row, 50 ms
// apart, are the same (at most `timeoutMs`), so that a picture never catches a transition or a
// label's animation half-way.
inline QImage settledImage(QQuickWindow *window, int timeoutMs = 1500)
{
    QElapsedTimer waited;
    waited.start();
    QImage last = window->grabWindow();
    int same = 0;
    while (same < 2 && waited.elapsed() < timeoutMs) {
        QTest::qWait(50);
        QImage now = window->grabWindow();
        same = now == last ? same + 1 : 0;
        last = std::move(now);
    }
    return last;
}

// How a picture is taken: once the window is still, or as it is now (a screen with an
// animation that runs on, such as a progress indicator).
enum class Capture
{
    Settled,
    Now,
};

// Grabs what a window shows and keeps it as a PNG among the test artifacts, for a person to
// look at. Returns the image.
inline QImage captureWindow(QQuickWindow *window, const QString &name,
                            Capture when = Capture::Settled)
{
    const QImage image = when == Capture::Settled ? settledImage(window) : window->grabWindow();
    QString dir = qEnvironmentVariable("OSTREL_TEST_ARTIFACTS");
    if (dir.isEmpty())
        dir = QDir::tempPath() + QStringLiteral("/ostrel-test-artifacts");
    QDir().mkpath(dir);
    image.save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// Share of the pixels in `rect` that are nearly white.
inline double whiteShare(const QImage &image, const QRect &rect)
{
    int white = 0;
    int all = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            ++all;
            if (c.red() > 220 && c.green() > 220 && c.blue() > 220)
                ++white;
        }
    }
    return all ? double(white) / all : 0.0;
}

#pragma once

#include <QDir>
#include <QImage>
#include <QQuickWindow>
#include <QString>

// Grabs what a window shows and keeps it as a PNG among the test artifacts, for a person to
// look at. Returns the image.
inline QImage captureWindow(QQuickWindow *window, const QString &name)
{
    const QImage image = window->grabWindow();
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

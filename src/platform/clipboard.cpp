#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

std::unique_ptr<Clipboard> Clipboard::system()
{
    return std::make_unique<GuiClipboard>();
}

void GuiClipboard::setSecretText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    // KDE's Klipper and most Linux clipboard managers skip entries carrying this hint.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#ifdef Q_OS_WIN
    // Windows clipboard monitors and the clipboard history ignore content offered with this
    // registered format; its value does not matter.
    data->setData(QStringLiteral("application/x-qt-windows-mime;value="
                                 "\"ExcludeClipboardContentFromMonitorProcessing\""),
                  QByteArray(4, '\0'));
#endif
    // The clipboard takes ownership of `data`.
    QGuiApplication::clipboard()->setMimeData(data);
}

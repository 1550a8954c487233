#include "platform/clipboard.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>
#include <QRandomGenerator>
#include <QWindow>

namespace {

QByteArray randomSalt()
{
    QByteArray salt(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(salt.data()),
                                          salt.size() / sizeof(quint32));
    return salt;
}

#ifdef Q_OS_WIN
// A registered Windows clipboard format, offered beside the text.
QString windowsFormat(const char *name)
{
    return QStringLiteral("application/x-qt-windows-mime;value=\"%1\"").arg(QLatin1String(name));
}
#endif

} // namespace

std::shared_ptr<Clipboard> Clipboard::system()
{
    static std::shared_ptr<Clipboard> shared;
    if (!shared) {
        shared = std::make_shared<GuiClipboard>();
        // Its timer goes while the application still runs.
        qAddPostRoutine([] { shared.reset(); });
    }
    return shared;
}

void ClipboardAccess::setMimeData(QMimeData *data)
{
    QGuiApplication::clipboard()->setMimeData(data);
}

QString ClipboardAccess::text(QClipboard::Mode mode) const
{
    return QGuiApplication::clipboard()->text(mode);
}

void ClipboardAccess::clear(QClipboard::Mode mode)
{
    QGuiApplication::clipboard()->clear(mode);
}

bool ClipboardAccess::supportsSelection() const
{
    return QGuiApplication::clipboard()->supportsSelection();
}

GuiClipboard::GuiClipboard(std::unique_ptr<ClipboardAccess> access)
    : m_access(std::move(access)), m_salt(randomSalt())
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { clearSecret(); });
    // A platform that refused a clear to a window without the focus takes it from one with it.
    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, &m_timer,
                     [this](QWindow *focused) {
                         if (focused && m_clearRefused)
                             clearSecret();
                     });
}

QByteArray GuiClipboard::fingerprint(const QString &text) const
{
    // Line ends as the platform gives them back: Qt on Windows reads CRLF as LF, so a secret
    // with CRLF (an imported note, say) would otherwise never match what it left there.
    QString normalised = text;
    normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(m_salt);
    hash.addData(normalised.toUtf8());
    return hash.result();
}

void GuiClipboard::setSecretText(const QString &text)
{
    auto *data = new QMimeData;
    data->setText(text);
    // KDE's Klipper and most Linux clipboard managers skip entries carrying this hint.
    data->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#ifdef Q_OS_WIN
    // Clipboard monitors skip content offered with this format, whatever its value; a zero DWORD
    // in the other two keeps it out of the clipboard history and off the cloud clipboard.
    const QByteArray zero(4, '\0');
    data->setData(windowsFormat("ExcludeClipboardContentFromMonitorProcessing"), zero);
    data->setData(windowsFormat("CanIncludeInClipboardHistory"), zero);
    data->setData(windowsFormat("CanUploadToCloudClipboard"), zero);
#endif
    m_access->setMimeData(data);

    // An empty text is no secret, and clearing "" would clear a copied image, which has no text.
    m_secret = text.isEmpty() ? QByteArray() : fingerprint(text);
    m_clearRefused = false;
    m_copiedAt.start();
    if (!m_secret.isEmpty() && m_clearAfter > std::chrono::milliseconds::zero())
        m_timer.start(m_clearAfter);
    else
        m_timer.stop();
}

void GuiClipboard::clearSecret()
{
    m_timer.stop();
    if (m_secret.isEmpty())
        return;
    bool stillThere = false;
    for (const QClipboard::Mode mode : {QClipboard::Clipboard, QClipboard::Selection}) {
        if (mode == QClipboard::Selection && !m_access->supportsSelection())
            continue;
        if (fingerprint(m_access->text(mode)) != m_secret)
            continue;
        m_access->clear(mode);
        // Read back: the platform may have refused.
        stillThere = stillThere || fingerprint(m_access->text(mode)) == m_secret;
    }
    m_clearRefused = stillThere;
    if (!stillThere)
        m_secret.clear();
    else if (m_clearAfter > std::chrono::milliseconds::zero())
        m_timer.start(m_clearAfter);
}

void GuiClipboard::setClearAfter(std::chrono::milliseconds delay)
{
    m_clearAfter = std::max(delay, std::chrono::milliseconds::zero());
    if (m_secret.isEmpty())
        return;
    if (m_clearAfter == std::chrono::milliseconds::zero()) {
        m_timer.stop();
        return;
    }
    const auto left = m_clearAfter - std::chrono::milliseconds(m_copiedAt.elapsed());
    if (left <= std::chrono::milliseconds::zero())
        clearSecret();
    else
        m_timer.start(left);
}

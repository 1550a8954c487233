#pragma once

#include <QByteArray>
#include <QClipboard>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

class QMimeData;

// The system clipboard, as far as the vault uses it: it only ever puts secrets there, and takes
// them off again after a while, or when asked, unless something else has been copied since.
class Clipboard
{
public:
    static constexpr std::chrono::milliseconds DefaultClearAfter{30'000};

    virtual ~Clipboard() = default;

    // Puts `text` on the clipboard as plain text, flagged as a secret so that clipboard managers
    // and clipboard history leave it out. What is pasted is exactly `text`. It replaces the
    // secret copied before, and the delay to clear it starts again.
    virtual void setSecretText(const QString &text) = 0;

    // Clears, at once, every clipboard mode (the X11 selection included) that still holds the
    // last secret copied. A mode that holds anything else is left as it is. The secret is
    // forgotten once no mode holds it: a clear the platform refuses (Wayland's compositors
    // refuse one from a window without the focus) is tried again when a window of the program
    // next gets the focus, and after each further delay. For the vault's lock and the
    // program's quit.
    virtual void clearSecret() = 0;

    // How long a copied secret stays on the clipboard; zero keeps it until clearSecret().
    // A secret already copied keeps its copy time: it is cleared at once if it has been there
    // longer than `delay` already.
    virtual void setClearAfter(std::chrono::milliseconds delay) = 0;
    virtual std::chrono::milliseconds clearAfter() const = 0;

    // The one clipboard of the program, over the running QGuiApplication's; made on first use,
    // which must be on the GUI thread, and released with the application.
    static std::shared_ptr<Clipboard> system();
};

// The platform's clipboard as GuiClipboard reaches it: QGuiApplication::clipboard().
class ClipboardAccess
{
public:
    virtual ~ClipboardAccess() = default;

    // Takes ownership of `data`.
    virtual void setMimeData(QMimeData *data);
    virtual QString text(QClipboard::Mode mode) const;
    virtual void clear(QClipboard::Mode mode);
    virtual bool supportsSelection() const;
};

// Over a ClipboardAccess; needs a QGuiApplication. Of the secret it keeps only a salted hash,
// to tell whether the clipboard still holds it.
class GuiClipboard final : public Clipboard
{
public:
    explicit GuiClipboard(
        std::unique_ptr<ClipboardAccess> access = std::make_unique<ClipboardAccess>());

    void setSecretText(const QString &text) override;
    void clearSecret() override;
    void setClearAfter(std::chrono::milliseconds delay) override;
    std::chrono::milliseconds clearAfter() const override { return m_clearAfter; }

private:
    QByteArray fingerprint(const QString &text) const;

    std::unique_ptr<ClipboardAccess> m_access;
    QTimer m_timer; // the delay; again after a refused clear
    std::chrono::milliseconds m_clearAfter = DefaultClearAfter;
    const QByteArray m_salt;
    QByteArray m_secret; // fingerprint of the secret we put there; empty when none
    bool m_clearRefused = false; // a clear was asked for and the secret is still there
    QElapsedTimer m_copiedAt;
};

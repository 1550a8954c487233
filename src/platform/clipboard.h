#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>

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
    // last secret copied, and forgets that secret. A mode that holds anything else is left as
    // it is. For the vault's lock and the program's quit.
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

// Over QGuiApplication::clipboard(); needs a QGuiApplication. Of the secret it keeps only a
// salted hash, to tell whether the clipboard still holds it.
class GuiClipboard final : public Clipboard
{
public:
    GuiClipboard();

    void setSecretText(const QString &text) override;
    void clearSecret() override;
    void setClearAfter(std::chrono::milliseconds delay) override;
    std::chrono::milliseconds clearAfter() const override { return m_clearAfter; }

private:
    QByteArray fingerprint(const QString &text) const;

    QTimer m_timer;
    std::chrono::milliseconds m_clearAfter = DefaultClearAfter;
    const QByteArray m_salt;
    QByteArray m_secret; // fingerprint of the secret we put there; empty when none
    QElapsedTimer m_copiedAt;
};

#pragma once

#include <QString>
#include <memory>

// The system clipboard, as far as the vault uses it: it only ever puts texts there.
class Clipboard
{
public:
    virtual ~Clipboard() = default;

    // Puts `text` on the clipboard as plain text, flagged as a secret so that clipboard managers
    // and clipboard history leave it out. What is pasted is exactly `text`.
    virtual void setSecretText(const QString &text) = 0;

    // The clipboard of the running QGuiApplication.
    static std::unique_ptr<Clipboard> system();
};

// Over QGuiApplication::clipboard(); needs a QGuiApplication.
class GuiClipboard final : public Clipboard
{
public:
    void setSecretText(const QString &text) override;
};

#pragma once

#include "models/password_entry.h"
#include "platform/auto_type.h"
#include "session/vault_session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <memory>

// Auto-type while the vault is open: the global shortcut types the entry whose site the active
// window's title names into that window, and an open card's "Type" types its entry into the
// window that was active before ours. The shortcut is grabbed while this object lives (the home
// screen's life, so never while the vault is locked) and is the person's setting.
class AutoTypeState : public QObject
{
    Q_OBJECT
    QML_ELEMENT

    // The vault whose entries are typed.
    Q_PROPERTY(VaultSession *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(bool available READ available CONSTANT)
    // Why auto-type cannot work here ("Auto-type is not available on Wayland"); empty when it can.
    Q_PROPERTY(QString unavailableReason READ unavailableReason CONSTANT)
    // The shortcut as saved, in Qt's portable form ("Ctrl+Alt+A"), and why it could not be
    // grabbed, if it could not.
    Q_PROPERTY(QString shortcut READ shortcut NOTIFY shortcutChanged)
    Q_PROPERTY(QString shortcutError READ shortcutError NOTIFY shortcutChanged)

public:
    static inline const QString DefaultShortcut = QStringLiteral("Ctrl+Alt+A");

    explicit AutoTypeState(QObject *parent = nullptr);
    ~AutoTypeState() override;

    VaultSession *session() const { return m_session; }
    void setSession(VaultSession *session);
    bool available() const;
    QString unavailableReason() const;
    QString shortcut() const { return m_shortcut; }
    QString shortcutError() const { return m_shortcutError; }

    // Grabs `text` ("Ctrl+Alt+A", in the portable or this system's form) in place of the
    // shortcut before, and keeps it as the setting; false, with shortcutError, when it cannot be
    // grabbed (the one before stays).
    Q_INVOKABLE bool setShortcut(const QString &text);
    // Types the entry into the window that was active before ours ("Type" on a card).
    Q_INVOKABLE void typeEntry(const QString &id);
    // The picker's answer to pickRequested: types the entry into the window it was asked for,
    // if that window still shows the same title.
    Q_INVOKABLE void typeChosen(const QString &id);

    // The one platform part of the program, shared by every home screen that comes and goes.
    static std::shared_ptr<AutoTypePlatform> platform();

signals:
    void sessionChanged();
    void shortcutChanged();
    // Several entries fit the window (or none): the person picks one of `candidates` (maps of
    // id, siteName and email), which then goes to typeChosen().
    void pickRequested(const QString &windowTitle, const QVariantList &candidates);
    // What the person should hear: a failure, or why nothing was typed.
    void message(const QString &text);

private:
    void shortcutPressed();
    void typeInto(AutoTypePlatform::WindowId window, const PasswordEntry &entry);
    std::optional<PasswordEntry> entryOf(const QString &id) const;
    bool isOurs(AutoTypePlatform::WindowId window) const;

    std::shared_ptr<AutoTypePlatform> m_platform;
    QPointer<VaultSession> m_session;
    QString m_shortcut;
    QString m_shortcutError;
    AutoTypePlatform::WindowId m_pickWindow = 0;
    QString m_pickTitle;
};

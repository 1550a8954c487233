#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QtQml/qqmlregistration.h>
#include <optional>

class QQmlEngine;
class QJSEngine;

// What the program's file dialogs share: whether Qt Quick's own dialog can be shown at all
// (where the desktop offers no native one, it needs QML modules that a machine may lack; opening
// it then kills the program), the folder they start in, and whether one is open (its keys, such
// as Ctrl+L for a location, must then reach it rather than the program's shortcuts).
class FileDialogSupport : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY startFolderChanged)

public:
    explicit FileDialogSupport(QQmlEngine *engine, QObject *parent = nullptr);
    static FileDialogSupport *create(QQmlEngine *engine, QJSEngine *);

    // Why a file dialog cannot be shown; empty when it can. Worked out once per engine.
    Q_INVOKABLE QString problem();

    // `dialog` (a FileDialog) counts as open while it is visible, until it is destroyed.
    Q_INVOKABLE void track(QObject *dialog);

    // The folder of the last file chosen, while it exists; otherwise the Downloads folder, where
    // exports usually land, or the home folder.
    QUrl startFolder() const;
    // The file a typed path names, as a local file URL: "~" is the home folder, a relative path
    // starts in startFolder(), and `suffix` is added to a name without one. Empty for a blank
    // path.
    Q_INVOKABLE QUrl typedFile(const QString &path, const QString &suffix) const;
    // Remembers the folder of `file` (a local file URL) for the next dialog.
    Q_INVOKABLE void remember(const QUrl &file);

signals:
    void startFolderChanged();

protected:
    // While a dialog is open: Ctrl+L opens its location field, every time (Qt 6.4's dialog takes
    // the key only from its second opening on) and never reaches the program's own shortcuts.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void updateOpen();

private:
    void setOpen(QObject *dialog, bool open);

    QPointer<QQmlEngine> m_engine;
    std::optional<QString> m_problem;
    QSet<QObject *> m_open;
};

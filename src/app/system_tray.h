#pragma once

#include "platform/tray_icon.h"

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>
#include <memory>

// The program's icon in the desktop's tray, made with the window: Show brings `window` to the
// front (from hidden too), Lock and Quit are the window's to carry out.
class SystemTray : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // Lock is offered only while the vault is open.
    Q_PROPERTY(bool vaultOpen READ vaultOpen WRITE setVaultOpen NOTIFY vaultOpenChanged)

public:
    explicit SystemTray(QObject *parent = nullptr);
    ~SystemTray() override;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    bool vaultOpen() const { return m_vaultOpen; }
    void setVaultOpen(bool open);

    // Whether the desktop has a tray now: a close may leave the program running only then.
    Q_INVOKABLE bool isAvailable() const;
    Q_INVOKABLE void showWindow();

    TrayIcon *icon() const { return m_icon.get(); }

signals:
    void windowChanged();
    void vaultOpenChanged();
    void lockRequested();
    void quitRequested();

private:
    std::unique_ptr<TrayIcon> m_icon;
    QPointer<QWindow> m_window;
    bool m_vaultOpen = false;
};

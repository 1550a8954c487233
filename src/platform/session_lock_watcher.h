#pragma once

#include <QObject>
#include <memory>

// Tells when the vault should lock because its user has gone: the desktop session locked, or
// the machine is about to sleep. The watcher of builds without a platform facility never does.
class SessionLockWatcher : public QObject
{
    Q_OBJECT

public:
    explicit SessionLockWatcher(QObject *parent = nullptr) : QObject(parent) {}

    // While set (the vault is open and locks at sleep), the machine's sleep waits until
    // lockRequested has been handled, where the platform lets a program delay it. Watchers of
    // platforms without that ignore it.
    virtual void setDelaySleep(bool delay) { Q_UNUSED(delay); }

signals:
    // Desktops may tell one lock on more than one channel, so this can come twice for one
    // event: locking an already locked vault must change nothing.
    void lockRequested();
};

// A new watcher of this build's platform (chosen in CMake), watching from now on. To be made
// and kept on the GUI thread.
std::unique_ptr<SessionLockWatcher> newPlatformSessionLockWatcher();

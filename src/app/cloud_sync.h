#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class Firestore;

// What the window needs to know of the cloud before it closes: the writes the service has not
// confirmed yet and that no local store keeps either (the vault's copy on this device could not
// be opened). They live only in this process, so quitting now would lose them.
class CloudSync : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(int unstoredChangeCount READ unstoredChangeCount NOTIFY unstoredChangeCountChanged)
    // "N changes are not yet saved to the cloud", or empty when nothing waits.
    Q_PROPERTY(QString unsavedMessage READ unsavedMessage NOTIFY unstoredChangeCountChanged)

public:
    // Over the Firestore client of the default application instance.
    explicit CloudSync(QObject *parent = nullptr);
    explicit CloudSync(Firestore *firestore, QObject *parent = nullptr);

    int unstoredChangeCount() const;
    QString unsavedMessage() const;

signals:
    void unstoredChangeCountChanged();

private:
    QPointer<Firestore> m_firestore;
};

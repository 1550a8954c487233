/*
 * Passes on the Firestore client's count of unstored changes and words it as a sentence. Nothing
 * is cached: both getters ask the client at each call, and its change signal is relayed as the one
 * notice for both properties.
 */
#include "app/cloud_sync.h"

#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"

namespace {

Firestore *defaultFirestore()
{
    FirebaseApp *app = FirebaseApp::instance();
    return app ? app->firestore() : nullptr;
}

} // namespace

CloudSync::CloudSync(QObject *parent) : CloudSync(defaultFirestore(), parent) {}

CloudSync::CloudSync(Firestore *firestore, QObject *parent)
    : QObject(parent), m_firestore(firestore)
{
    if (m_firestore)
        connect(m_firestore, &Firestore::unstoredChangeCountChanged, this,
                &CloudSync::unstoredChangeCountChanged);
}

int CloudSync::unstoredChangeCount() const
{
    // Without a client, or once it is destroyed and the QPointer is null, this reads 0 and
    // unsavedMessage() is empty.
    return m_firestore ? m_firestore->unstoredChangeCount() : 0;
}

QString CloudSync::unsavedMessage() const
{
    const int count = unstoredChangeCount();
    if (count == 0)
        return {};
    if (count == 1)
        return QStringLiteral("1 change is not yet saved to the cloud");
    return QStringLiteral("%1 changes are not yet saved to the cloud").arg(count);
}

#pragma once

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "support/auth_emulator_admin.h"
#include "support/firestore_emulator_admin.h"
#include "support/futures.h"

#include <QTest>

// A new default application over empty emulators (no account, no document), its account
// state known: no client state (listeners, cache, session) carries over from the last test.
// A failure fails the calling test; check QTest::currentTestFailed() after it.
inline void startFreshApp(const FirebaseOptions &options)
{
    if (FirebaseApp::instance() && FirebaseApp::instance()->auth()->currentUser())
        QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->signOut()), QString());
    FirebaseApp::reset();
    QVERIFY2(AuthEmulatorAdmin(options).clearAccounts(), "no Auth emulator at this build's port");
    QVERIFY2(FirestoreEmulatorAdmin(options).clearDocuments(),
             "no Firestore emulator at this build's port");
    QCOMPARE(outcomeOf(FirebaseApp::initializeApp(options)), QString());
    QVERIFY(QTest::qWaitFor([] { return FirebaseApp::instance()->auth()->isStateKnown(); },
                            OperationTimeoutMs));
    // An account another test program left in the keyring is restored: not ours.
    if (FirebaseApp::instance()->auth()->currentUser())
        QCOMPARE(outcomeOf(FirebaseApp::instance()->auth()->signOut()), QString());
}

// Signs out and ends the default application, at the end of a test case.
inline void endApp()
{
    if (FirebaseApp::instance() && FirebaseApp::instance()->auth()->currentUser())
        outcomeOf(FirebaseApp::instance()->auth()->signOut());
    FirebaseApp::reset();
}

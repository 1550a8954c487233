#pragma once

#include "auth_emulator_proxy.h"
#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "services/auth_service.h"
#include "support/auth_emulator_admin.h"
#include "support/futures.h"
#include "support/vault_fixture.h"

#include <QTest>

// The real Auth emulator for the screens' tests: the application's Firebase clients reach it
// through a proxy that notes and can hold requests, the administrator reaches it directly.
// A test's initTestCase(), init() and cleanupTestCase() call the steps of the same name; a
// failed check there fails that slot as if it were written in it.
class AuthEmulatorFixture
{
public:
    // Once: the emulator answers, and the application is initialised through the proxy.
    void initTestCase()
    {
        QVERIFY2(options.usesEmulators(), "build with OSTREL_EMULATOR_HOST set");
        QVERIFY2(admin.clearAccounts(), "no Auth emulator at this build's port; start it first");
        QVERIFY(proxy.isListening());
        FirebaseOptions viaProxy = options;
        viaProxy.authEmulatorPort = proxy.serverPort();
        QCOMPARE(outcomeOf(FirebaseApp::initializeApp(viaProxy)), QString());
        QVERIFY(QTest::qWaitFor([] { return auth()->isStateKnown(); }, OperationTimeoutMs));
    }

    // Before each test: answers flow, nobody is signed in, no accounts, no requests noted.
    void init()
    {
        proxy.release();
        if (auth()->currentUser())
            QCOMPARE(outcomeOf(AuthService().signOut()), QString());
        QVERIFY(admin.clearAccounts());
        proxy.clearRequests();
    }

    void cleanupTestCase()
    {
        if (FirebaseApp::instance() && auth()->currentUser())
            outcomeOf(AuthService().signOut());
    }

    const FirebaseOptions options = FirebaseOptions::buildDefaults();
    AuthEmulatorAdmin admin{options};
    AuthEmulatorProxy proxy{options.emulatorHost, options.authEmulatorPort};
};

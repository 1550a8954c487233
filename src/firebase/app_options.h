#pragma once

#include <QString>

// The seven texts that identify the Firebase project and this client, plus where the local
// emulators listen when the build targets them. All of it is compiled in.
struct FirebaseOptions
{
    QString apiKey;
    QString appId;
    QString messagingSenderId;
    QString projectId;
    QString authDomain;
    QString storageBucket;
    QString measurementId;

    // Empty for a real project; otherwise the emulators' host and ports.
    QString emulatorHost;
    quint16 authEmulatorPort = 0;
    quint16 firestoreEmulatorPort = 0;

    bool usesEmulators() const { return !emulatorHost.isEmpty(); }

    // The options this program was built with.
    static FirebaseOptions buildDefaults();
};

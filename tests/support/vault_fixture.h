#pragma once

#include "firebase/auth_client.h"
#include "firebase/firebase_app.h"
#include "firebase/firestore/firestore.h"
#include "services/vault_repository.h"
#include "support/futures.h"

#include <QString>

// What the tests over the emulators share: the default application's clients, the signed-in
// account, and its collections by the names the program gives them.

// The password of the accounts tests make.
inline const QString AccountPassword = QStringLiteral("correct-horse-battery-7");

inline AuthClient *auth()
{
    return FirebaseApp::instance()->auth();
}

inline Firestore *store()
{
    return FirebaseApp::instance()->firestore();
}

// The signed-in account's e-mail; "<none>" when nobody is signed in.
inline QString currentEmail()
{
    const AuthState user = auth()->currentUser();
    return user ? user->email.value_or(QStringLiteral("<no e-mail>")) : QStringLiteral("<none>");
}

// The signed-in account's id; there must be one.
inline QString currentUid()
{
    return auth()->currentUser().value().uid;
}

// users/<uid>/<name>, of the signed-in account unless another is named.
inline QString collectionOf(const QString &uid, const QString &name = VaultCollections::Passwords)
{
    return VaultCollections::pathOf(uid, name);
}
inline QString myCollection(const QString &name = VaultCollections::Passwords)
{
    return collectionOf(currentUid(), name);
}

// A new account with this e-mail, signed in, after signing out whoever was; false when either
// step failed.
inline bool signUp(const QString &email, const QString &password = AccountPassword)
{
    if (auth()->currentUser() && !completesHere(auth()->signOut()))
        return false;
    QFuture<void> done = auth()->createUserWithEmailAndPassword(email, password);
    return completesHere(done) && failureOf(done).isEmpty();
}

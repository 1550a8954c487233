#pragma once

#include <QFuture>
#include <QString>

#include <memory>
#include <optional>

// The platform's secure key-value store: values are protected at rest by the platform.
// Every operation completes on the thread that started it; a store that cannot be
// reached fails the operation with an Error, it never falls back to plain storage.
class SecureStore
{
public:
    virtual ~SecureStore() = default;

    // Completes with the stored text, or with none when the key holds nothing.
    virtual QFuture<std::optional<QString>> read(const QString &key) = 0;
    // Completes once the text is stored; any earlier value is replaced.
    virtual QFuture<void> write(const QString &key, const QString &value) = 0;
    // Completes once the key holds nothing (also when it held nothing before).
    virtual QFuture<void> remove(const QString &key) = 0;
};

// The store this build uses on this platform (chosen in CMake). Shared by all users, so
// that every handle reaches the same records.
std::shared_ptr<SecureStore> platformSecureStore();

// Replaces the store that platformSecureStore() answers with (tests use a scripted one).
void setPlatformSecureStore(std::shared_ptr<SecureStore> store);

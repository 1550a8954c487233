/*
 * Hands out verifiers: from the replacement factory if one was set, otherwise the class that the
 * build's preprocessor definition selects.
 */
#include "platform/verification.h"

#if defined(OSTREL_VERIFICATION_POLKIT)
#include "platform/polkit_verifier.h"
#elif defined(OSTREL_VERIFICATION_WINDOWS_HELLO)
#include "platform/windows_hello_verifier.h"
#else
#include "platform/null_verifier.h"
#endif

#include <QMutex>

namespace {

QMutex g_mutex;
VerifierFactory g_factory;

std::shared_ptr<Verifier> makeVerifier()
{
#if defined(OSTREL_VERIFICATION_POLKIT)
    return std::make_shared<PolkitVerifier>();
#elif defined(OSTREL_VERIFICATION_WINDOWS_HELLO)
    return std::make_shared<WindowsHelloVerifier>();
#else
    return std::make_shared<NullVerifier>();
#endif
}

} // namespace

std::shared_ptr<Verifier> newPlatformVerifier()
{
    VerifierFactory factory;
    {
        // The factory is copied so that it runs with the mutex released; one that called
        // setPlatformVerifierFactory() itself would otherwise deadlock.
        QMutexLocker lock(&g_mutex);
        factory = g_factory;
    }
    return factory ? factory() : makeVerifier();
}

void setPlatformVerifierFactory(VerifierFactory factory)
{
    QMutexLocker lock(&g_mutex);
    g_factory = std::move(factory);
}

#include "platform/autostart.h"

#include "app/app_identity.h"

#include <QCoreApplication>

#if defined(OSTREL_AUTOSTART_XDG)
#include "platform/xdg_autostart.h"
#elif defined(OSTREL_AUTOSTART_WINDOWS)
#include "platform/windows_autostart.h"
#endif

namespace {

// A build without a platform part: the session never starts the program.
class NullAutostart final : public Autostart
{
public:
    bool isAvailable() const override { return false; }
    bool isEnabled() const override { return false; }
    bool setEnabled(bool enabled, QString *error) override
    {
        // Switching off succeeds, since it is off already, and leaves the error text untouched;
        // only switching on fails.
        if (enabled && error)
            *error = QStringLiteral("Starting with the desktop session is not available here");
        return !enabled;
    }
};

} // namespace

std::unique_ptr<Autostart> newPlatformAutostart()
{
#if defined(OSTREL_AUTOSTART_XDG)
    // The path is that of the running executable, which Qt can tell only once the application
    // object exists.
    return std::make_unique<XdgAutostart>(QString::fromUtf8(AppIdentity::id),
                                          QString::fromUtf8(AppIdentity::name),
                                          QCoreApplication::applicationFilePath());
#elif defined(OSTREL_AUTOSTART_WINDOWS)
    return std::make_unique<WindowsAutostart>(QString::fromUtf8(AppIdentity::name),
                                              QCoreApplication::applicationFilePath());
#else
    return std::make_unique<NullAutostart>();
#endif
}

/*
 * Fails shortcut registration and the start of typing, copying one translated reason into the
 * caller's error string; a null pointer skips the copy.
 */
#include "platform/null_auto_type.h"

QString NullAutoType::unavailableReason() const
{
    return tr("Auto-type is not available on this system");
}

bool NullAutoType::registerShortcut(const QKeySequence &, QString *error)
{
    if (error)
        *error = unavailableReason();
    return false;
}

bool NullAutoType::beginTyping(QString *error)
{
    if (error)
        *error = unavailableReason();
    return false;
}

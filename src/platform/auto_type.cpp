/*
 * Types a list of steps into another program's window, one key or character per timer tick, so the
 * event loop keeps running between them. type() stores the run as a Job and starts the timer;
 * step() then waits for the window, waits for released keys, sends one piece and starts the timer
 * again. Every end of a run, good or bad, goes through finish(), which drops the Job. A non-null
 * m_job is what marks a run as going.
 */
#include "platform/auto_type.h"

#include "core/wipe.h"

#include <QElapsedTimer>

#if defined(OSTREL_AUTO_TYPE_X11)
#include "platform/x11_auto_type.h"
#elif defined(OSTREL_AUTO_TYPE_WINDOWS)
#include "platform/windows_auto_type.h"
#else
#include "platform/null_auto_type.h"
#endif

using namespace std::chrono_literals;

namespace {

// How often a wait (for the window, for released keys) looks again.
constexpr std::chrono::milliseconds PollInterval = 20ms;

} // namespace

struct AutoTypePlatform::Job
{
    WindowId window = 0;
    QList<AutoTypeStep> steps;
    std::chrono::milliseconds keyDelay{0};
    qsizetype step = 0;
    // Counted in UTF-16 units, not characters; back to 0 whenever a text step is completed.
    qsizetype offset = 0; // in the text of a text step
    // Set once the window has been seen in front; from then on losing it ends the run instead of
    // starting another wait.
    bool activated = false;
    // True only after beginTyping() succeeded, which is when finish() owes an endTyping().
    bool begun = false;
    QElapsedTimer waiting; // running while waiting for the window or for released keys

    // Runs however the run ends, so the texts are wiped after success, failure and cancelling
    // alike.
    ~Job()
    {
        for (AutoTypeStep &s : steps)
            Memory::wipe(s.text);
    }
};

AutoTypePlatform::AutoTypePlatform(QObject *parent) : QObject(parent)
{
    // Each pass starts the timer again itself, so a slow pass delays the next one and ticks cannot
    // pile up.
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &AutoTypePlatform::step);
}

// Defined here because unique_ptr needs the complete Job to delete it. It does not call
// endTyping(), as the derived part is already gone by now.
AutoTypePlatform::~AutoTypePlatform() = default;

bool AutoTypePlatform::type(WindowId window, QList<AutoTypeStep> steps,
                            std::chrono::milliseconds keyDelay, QString *error)
{
    // Steps were taken by value, so a refused call has a copy to wipe as well.
    auto refuse = [&](const QString &message) {
        for (AutoTypeStep &s : steps)
            Memory::wipe(s.text);
        if (error)
            *error = message;
        return false;
    };
    if (!isAvailable())
        return refuse(unavailableReason());
    if (window == 0)
        return refuse(tr("There is no window to type into"));
    if (m_job)
        return refuse(tr("Auto-type is already typing"));
    m_job = std::make_unique<Job>();
    m_job->window = window;
    m_job->steps = std::move(steps);
    // A negative delay counts as 0.
    m_job->keyDelay = std::max(keyDelay, 0ms);
    // Even with no delay the first pass comes from the event loop, so typingFinished() cannot
    // arrive before type() has returned.
    m_timer.start(0);
    return true;
}

void AutoTypePlatform::cancelTyping()
{
    if (m_job)
        finish(false, tr("Typing was cancelled"));
}

void AutoTypePlatform::abandonTyping()
{
    if (m_job)
        finish(false, {}, false);
}

void AutoTypePlatform::step()
{
    // finish() destroys the Job behind this reference, so every call to it below returns at once.
    Job &job = *m_job;
    // All typed: whatever the window does after the last key (a page that moves on, a window
    // that closes) is not a failure.
    if (job.begun && job.step == job.steps.size())
        return finish(true, {});
    const WindowId active = activeWindow();
    if (!job.activated) {
        if (active != job.window) {
            // An invalid clock means this is the first look: the window is asked for once, and
            // later passes only check again, every 20 ms for up to 2 seconds.
            if (!job.waiting.isValid()) {
                activateWindow(job.window);
                job.waiting.start();
            } else if (job.waiting.elapsed() > ActivationWait.count()) {
                return finish(false, tr("The window to type into could not be brought to the "
                                        "front"));
            }
            return m_timer.start(PollInterval);
        }
        job.activated = true;
        // The same clock times the wait for released keys, which must start from zero.
        job.waiting.invalidate();
    } else if (active != job.window) {
        // The person, or a program, moved on: what follows must not land somewhere else.
        return finish(false, tr("Another window became active, so typing stopped"));
    }

    // Keys still held would change what arrives (Ctrl with a letter is a command), and the
    // shortcut's key keeps the keyboard grabbed until it is released.
    if (keysHeld()) {
        if (!job.waiting.isValid())
            job.waiting.start();
        else if (job.waiting.elapsed() > KeyReleaseWait.count())
            return finish(false, tr("Keys stayed held down, so typing stopped"));
        return m_timer.start(PollInterval);
    }
    // Keys pressed again later in the run get the full 10 seconds anew.
    job.waiting.invalidate();

    QString error;
    if (!job.begun) {
        if (!beginTyping(&error))
            return finish(false, error);
        job.begun = true;
    }
    // Reached only when the list of steps was empty; otherwise the check at the top ends the run.
    if (job.step == job.steps.size())
        return finish(true, {});

    const AutoTypeStep &current = job.steps.at(job.step);
    std::chrono::milliseconds next = job.keyDelay;
    bool done = true;
    switch (current.kind) {
    case AutoTypeStep::Kind::Text: {
        const QString &text = current.text;
        // An empty text has no character at offset 0 to read, so it is skipped without a pause.
        if (text.isEmpty()) {
            ++job.step;
            next = 0ms;
            break;
        }
        // A character outside the basic plane takes two units and must be sent whole: for "a😀b"
        // the passes start at offsets 0, 1 and 3.
        char32_t character = text.at(job.offset).unicode();
        qsizetype length = 1;
        if (job.offset + 1 < text.size() && text.at(job.offset).isHighSurrogate() &&
            text.at(job.offset + 1).isLowSurrogate()) {
            character = QChar::surrogateToUcs4(text.at(job.offset), text.at(job.offset + 1));
            length = 2;
        }
        if (character == u'\n' || character == u'\r') {
            done = typeKey(AutoTypeKey::Enter, &error);
        } else if (character == u'\t') {
            // Refuses 0x00 to 0x1f apart from the line breaks and tab handled above, and 0x7f to
            // 0x9f; 0xa0, the no-break space, is typed.
            done = typeKey(AutoTypeKey::Tab, &error);
        } else if (character < 0x20 || (character >= 0x7f && character < 0xa0)) {
            done = false;
            error = tr("A control character cannot be typed");
        } else {
            done = typeCharacter(character, &error);
        }
        job.offset += length;
        if (job.offset >= text.size()) {
            ++job.step;
            job.offset = 0;
        }
        break;
    }
    case AutoTypeStep::Kind::Key:
        done = typeKey(current.key, &error);
        ++job.step;
        break;
    case AutoTypeStep::Kind::Delay:
        // Replaces the key delay for this pass only. The key before it has already had its own, so
        // a 500 ms step at the default delay leaves 525 ms between the keys around it.
        next = current.delay;
        ++job.step;
        break;
    }
    if (!done)
        return finish(false, error);
    // Also started after the last step, so success is reported one delay later, by the check at
    // the top.
    m_timer.start(next);
}

void AutoTypePlatform::finish(bool typed, const QString &error, bool notify)
{
    m_timer.stop();
    // Taken out of m_job before the signal, so a slot sees isTyping() as false and may start the
    // next run. The old texts are wiped when this function returns.
    const std::unique_ptr<Job> job = std::move(m_job);
    if (job->begun)
        endTyping();
    if (notify)
        emit typingFinished(typed, error);
}

// "Ctrl+K, Ctrl+C" is refused for having two keys, and Shift+F5 because Shift alone is not enough.
// The count is tested first, so shortcut[0] is not read from an empty sequence.
std::optional<QKeyCombination> AutoTypePlatform::shortcutKey(const QKeySequence &shortcut,
                                                             QString *error) const
{
    QString message;
    if (!isAvailable())
        message = unavailableReason();
    else if (shortcut.count() != 1)
        message = tr("A global shortcut is one key with its modifiers");
    else if (!(shortcut[0].keyboardModifiers() &
               (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)))
        message = tr("A global shortcut needs Ctrl, Alt or Meta");
    else
        return shortcut[0];
    if (error)
        *error = message;
    return std::nullopt;
}

Qt::Key AutoTypePlatform::qtKey(AutoTypeKey key)
{
    switch (key) {
    case AutoTypeKey::Tab:
        return Qt::Key_Tab;
    case AutoTypeKey::Enter:
        return Qt::Key_Return;
    case AutoTypeKey::Space:
        return Qt::Key_Space;
    case AutoTypeKey::Backspace:
        return Qt::Key_Backspace;
    case AutoTypeKey::Delete:
        return Qt::Key_Delete;
    case AutoTypeKey::Insert:
        return Qt::Key_Insert;
    case AutoTypeKey::Escape:
        return Qt::Key_Escape;
    case AutoTypeKey::Up:
        return Qt::Key_Up;
    case AutoTypeKey::Down:
        return Qt::Key_Down;
    case AutoTypeKey::Left:
        return Qt::Key_Left;
    case AutoTypeKey::Right:
        return Qt::Key_Right;
    case AutoTypeKey::Home:
        return Qt::Key_Home;
    case AutoTypeKey::End:
        return Qt::Key_End;
    case AutoTypeKey::PageUp:
        return Qt::Key_PageUp;
    case AutoTypeKey::PageDown:
        return Qt::Key_PageDown;
    // Relies on the function keys being consecutive in both enums: F5 is 4 past F1, giving
    // Qt::Key_F1 + 4. A new key of another sort needs its own case above.
    default:
        return Qt::Key(Qt::Key_F1 + (int(key) - int(AutoTypeKey::F1)));
    }
}

std::unique_ptr<AutoTypePlatform> newPlatformAutoType(QObject *parent)
{
#if defined(OSTREL_AUTO_TYPE_X11)
    return std::make_unique<X11AutoType>(parent);
#elif defined(OSTREL_AUTO_TYPE_WINDOWS)
    return std::make_unique<WindowsAutoType>(parent);
#else
    return std::make_unique<NullAutoType>(parent);
#endif
}

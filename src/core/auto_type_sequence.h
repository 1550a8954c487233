#pragma once

#include <QList>
#include <QString>
#include <chrono>
#include <optional>

class PasswordEntry;

// The keys a sequence can press besides characters.
enum class AutoTypeKey
{
    Tab,
    Enter,
    Space,
    Backspace,
    Delete,
    Insert,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

// What a placeholder stands for.
enum class AutoTypeField
{
    Username,
    Password,
    Totp,
    Url,
    Title,
};

// One thing to do in the target window: type a text, press a key, or wait.
struct AutoTypeStep
{
    enum class Kind
    {
        Text,
        Key,
        Delay,
    };

    Kind kind = Kind::Text;
    QString text;                       // Kind::Text: typed character by character, as it is
    AutoTypeKey key = AutoTypeKey::Tab; // Kind::Key
    std::chrono::milliseconds delay{0}; // Kind::Delay

    static AutoTypeStep typing(QString text);
    static AutoTypeStep pressing(AutoTypeKey key);
    static AutoTypeStep waiting(std::chrono::milliseconds delay);

    bool operator==(const AutoTypeStep &) const = default;
};

// The texts the placeholders stand for; the caller fills them in just before typing.
struct AutoTypeValues
{
    QString username;
    QString password;
    QString totp;
    QString url;
    QString title;

    // The entry's: the user name is its e-mail, else its nickname. The one-time code is the
    // caller's to compute, and only when the sequence uses it.
    static AutoTypeValues of(const PasswordEntry &entry, QString oneTimeCode = {});
};

// A parsed auto-type sequence, such as "{USERNAME}{TAB}{PASSWORD}{ENTER}". Text outside braces
// is typed as it is; in braces: a placeholder ({USERNAME} {PASSWORD} {TOTP} {URL} {TITLE}), a
// key ({TAB} {ENTER} {SPACE} {BACKSPACE} {DELETE} {INSERT} {ESC} {UP} {DOWN} {LEFT} {RIGHT}
// {HOME} {END} {PGUP} {PGDN} {F1}..{F12}) pressed once or as often as its count says
// ({TAB 3}), a pause ({DELAY 500}, milliseconds), or one literal character that is neither a
// letter nor a digit ({{} and {}} for braces, {+} and the like as KeePass writes them). Names
// are case-insensitive.
class AutoTypeSequence
{
public:
    static inline const QString Default = QStringLiteral("{USERNAME}{TAB}{PASSWORD}{ENTER}");
    static constexpr int MaxRepeat = 100;
    static constexpr std::chrono::milliseconds MaxDelay{10'000};

    // The sequence, or nullopt with `error` saying what is wrong and where.
    static std::optional<AutoTypeSequence> parse(const QString &text, QString *error = nullptr);

    bool uses(AutoTypeField field) const;

    // The steps with each placeholder replaced by its value; neighbouring texts are joined, and
    // an empty value types nothing.
    QList<AutoTypeStep> resolve(const AutoTypeValues &values) const;

private:
    struct Item
    {
        AutoTypeStep step;
        std::optional<AutoTypeField> field; // set: the step is this placeholder
    };

    QList<Item> m_items;
};

// Whether a window with `title` is the site's: the site's name, or the host of its address (a
// leading "www." left out), appears in the title, case-insensitively, and not as part of a
// longer word ("Go" is not in "Google"). A blank name and an address without a host match
// nothing.
bool matchesWindowTitle(const QString &title, const QString &siteName, const QString &siteAddress);

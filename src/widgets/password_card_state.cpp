/*
 * Turns an entry map and a one-time code URI into what a password card displays, and performs its
 * copy actions. setEntry() parses the map into m_record, which the initial, the detail rows and
 * the login are read from. setOneTimeCode() and setCodeShown() both end in refreshCode(), which
 * re-arms a timer to keep the code and its remaining seconds current while shown. Copies go to the
 * clipboard as secret text, followed by a snackbar message.
 */
#include "widgets/password_card_state.h"

#include "core/clock.h"
#include "core/text.h"

#include <QFontDatabase>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPasswordCard, "ostrel.widgets.passwordcard")

PasswordCardState::PasswordCardState(QObject *parent)
    : QObject(parent), m_clipboard(Clipboard::system())
{
    // Single-shot because refreshCode() aims anew at the next second on each run. Precise because
    // a coarse timer may be off by about 5% and fire before the second has changed.
    m_codeTimer.setSingleShot(true);
    m_codeTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_codeTimer, &QTimer::timeout, this, &PasswordCardState::refreshCode);
}

PasswordCardState::~PasswordCardState() = default;

void PasswordCardState::setEntry(const QVariantMap &entry)
{
    // Compares the raw map, so setting the same unreadable map again does not repeat the warning.
    if (entry == m_entry)
        return;
    m_entry = entry;
    try {
        m_record = PasswordEntry::fromMap(entry);
    } catch (const TypeError &error) {
        // The message names the key and the kinds, never a value.
        qCWarning(lcPasswordCard, "unreadable entry: %s", qPrintable(error.message()));
        // Falls back to an empty record so that the previous entry's data does not stay on the
        // card.
        m_record = PasswordEntry::fromMap({});
    }
    emit entryChanged();
    emit shownPasswordChanged();
}

QString PasswordCardState::initial() const
{
    return Text::initial(m_record.siteName());
}

QVariantList PasswordCardState::detailRows() const
{
    const std::optional<QVariantMap> rows[] = {
        buildDetailRow(QStringLiteral("link"), QStringLiteral("Site"), m_record.siteAddress()),
        buildDetailRow(QStringLiteral("person_outline"), QStringLiteral("User ID"),
                       m_record.nickName()),
        buildDetailRow(QStringLiteral("phone_android"), QStringLiteral("Phone"), m_record.number()),
    };
    QVariantList shown;
    // Empty values gave no row; the others keep the order above.
    for (const auto &row : rows) {
        if (row)
            shown.append(*row);
    }
    return shown;
}

std::optional<QVariantMap>
PasswordCardState::buildDetailRow(const QString &icon, const QString &label, const QString &value)
{
    if (value.isEmpty())
        return std::nullopt;
    return QVariantMap{{QStringLiteral("icon"), icon},
                       {QStringLiteral("label"), label},
                       {QStringLiteral("value"), value}};
}

QString PasswordCardState::monospaceFamily() const
{
    return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
}

void PasswordCardState::toggleMasked()
{
    m_isMasked = !m_isMasked;
    emit isMaskedChanged();
    emit shownPasswordChanged();
}

void PasswordCardState::copyToClipboard(const QString &text)
{
    m_clipboard->setSecretText(text);
    emit showSnackbar(CopiedMessage);
}

void PasswordCardState::copyLogin()
{
    // The e-mail wins over the nickname, and the message names the one copied. With neither, the
    // clipboard keeps its content and no message appears.
    const bool hasEmail = !m_record.email().isEmpty();
    const QString login = hasEmail ? m_record.email() : m_record.nickName();
    if (login.isEmpty())
        return;
    m_clipboard->setSecretText(login);
    emit showSnackbar(hasEmail ? EmailCopiedMessage : NickNameCopiedMessage);
}

void PasswordCardState::setOneTimeCode(const QString &uri)
{
    if (uri == m_codeUri)
        return;
    m_codeUri = uri;
    // An empty URI simply means no code; only non-empty text that cannot be read is warned about.
    m_code = uri.isEmpty() ? std::nullopt : OneTimeCode::fromText(uri);
    if (!uri.isEmpty() && !m_code)
        qCWarning(lcPasswordCard, "unreadable one-time code secret");
    emit oneTimeCodeChanged();
    refreshCode();
}

void PasswordCardState::setCodeShown(bool shown)
{
    if (shown == m_codeShown)
        return;
    m_codeShown = shown;
    emit codeShownChanged();
    refreshCode();
}

void PasswordCardState::refreshCode()
{
    using namespace std::chrono;
    QString text;
    int remaining = 0;
    if (m_code && m_codeShown) {
        // The clock is read once so that the code, the seconds left and the timer delay all belong
        // to the same instant.
        const milliseconds wall = Clock::instance().wallTime();
        const seconds now = duration_cast<seconds>(wall);
        const QString digits = m_code->codeAt(now);
        // Groups the digits in threes: "123456" becomes "123 456", and "12345678" becomes "123 456
        // 78".
        for (qsizetype i = 0; i < digits.size(); i += 3)
            text += (i ? QStringLiteral(" ") : QString()) + digits.mid(i, 3);
        // At a wall time of 10300 ms, now is 10 s and the delay is 1000 - 300 + 5 = 705 ms, so the
        // next run comes at about 11005 ms.
        remaining = int(m_code->remainingAt(now).count());
        // Just past the next whole second, so that the tick reads the new second.
        m_codeTimer.start(int(1000 - (wall - now).count()) + 5);
    } else {
        m_codeTimer.stop();
    }
    // Hiding or removing the code arrives here with empty text and 0, which clears what was shown.
    if (text == m_codeText && remaining == m_codeRemaining)
        return;
    m_codeText = text;
    m_codeRemaining = remaining;
    emit codeChanged();
}

void PasswordCardState::copyCode()
{
    if (!m_code)
        return;
    // Computes the code afresh instead of using m_codeText, which is empty while the code is
    // hidden and contains spaces.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(Clock::instance().wallTime());
    m_clipboard->setSecretText(m_code->codeAt(now));
    emit showSnackbar(CodeCopiedMessage);
}

#include "widgets/password_card_state.h"

#include "core/text.h"

#include <QFontDatabase>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcPasswordCard, "ostrel.widgets.passwordcard")

PasswordCardState::PasswordCardState(QObject *parent)
    : QObject(parent), m_clipboard(Clipboard::system())
{
}

PasswordCardState::~PasswordCardState() = default;

void PasswordCardState::setEntry(const QVariantMap &entry)
{
    if (entry == m_entry)
        return;
    m_entry = entry;
    try {
        m_record = PasswordEntry::fromMap(entry);
    } catch (const TypeError &error) {
        // The message names the key and the kinds, never a value.
        qCWarning(lcPasswordCard, "unreadable entry: %s", qPrintable(error.message()));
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
    const bool hasEmail = !m_record.email().isEmpty();
    const QString login = hasEmail ? m_record.email() : m_record.nickName();
    if (login.isEmpty())
        return;
    m_clipboard->setSecretText(login);
    emit showSnackbar(hasEmail ? EmailCopiedMessage : NickNameCopiedMessage);
}

/*
 * Exports the vault as plain CSV or JSON once the master password has been typed again. A matching
 * password starts two live streams, one for the entries and one for their one-time code secrets,
 * each filling its own optional. Writing needs both, so a request that comes too early waits in
 * m_waiting until the later stream delivers. Stage and message change together in setStage(), and
 * a finished or failed write is also told by exported().
 */
#include "screens/export_sheet_state.h"

#include "core/future.h"
#include "core/wipe.h"
#include "screens/master_lock_screen_state.h"
#include "services/vault_export.h"

#include <QDir>

ExportSheetState::ExportSheetState(QObject *parent)
    : ExportSheetState(MasterKeyStore(), UnlockThrottle::shared(), parent)
{
}

ExportSheetState::ExportSheetState(MasterKeyStore storage, UnlockThrottle &throttle,
                                   QObject *parent)
    : QObject(parent), m_storage(std::move(storage)), m_throttle(throttle)
{
}

ExportSheetState::~ExportSheetState() = default;

void ExportSheetState::setStage(Stage stage, const QString &message)
{
    m_stage = stage;
    m_message = message;
    emit changed();
}

void ExportSheetState::unlock(const QString &masterPassword)
{
    // Only Locked takes a password, so a second call during Checking starts no other comparison
    // and uses up no other attempt.
    if (m_stage != Stage::Locked)
        return;
    const QString typed = masterPassword.trimmed();
    // Tested before the throttle is asked, so a blank field costs no attempt.
    if (typed.isEmpty()) {
        setStage(Stage::Locked, MasterLockScreenState::EnterPassword);
        return;
    }
    const auto attempt = m_throttle.begin();
    if (!attempt) {
        // Rounded up: 1.2 s left reads as 2 s, since a try after 1 s would still come too early.
        const auto wait = std::chrono::ceil<std::chrono::seconds>(m_throttle.remaining());
        setStage(Stage::Locked,
                 QStringLiteral("Too many wrong passwords: try again in %1 s").arg(wait.count()));
        return;
    }
    setStage(Stage::Checking);
    Async::observe(
        m_storage.read(), this,
        [this, typed, attempt](const std::optional<QString> &stored) {
            if (stored && MasterLockScreenState::sameSecret(typed, *stored)) {
                attempt->succeeded();
                setStage(Stage::Unlocked);
                listen();
                return;
            }
            // The attempt is neither marked as succeeded nor taken back, so it stands as a wrong
            // password. A store that holds no password ends here too.
            setStage(Stage::Locked, MasterLockScreenState::AccessDenied);
        },
        [this, attempt](const Error &error) {
            // A failed read says nothing about the typed password, so the attempt is taken back.
            attempt->notCounted();
            setStage(Stage::Locked, error.message());
        });
}

void ExportSheetState::listen()
{
    try {
        m_stream = m_database.getPasswordsStream();
        m_codesStream = m_database.getOneTimeCodesStream();
    } catch (const Error &e) {
        setStage(Stage::Unlocked, e.message());
        return;
    }
    connect(m_stream.get(), &PasswordsStream::entries, this,
            [this](const QList<PasswordEntry> &entries) {
                m_vault = entries;
                emit changed();
                // m_vault was set just above, so only the codes can still be outstanding; the
                // other handler checks the reverse.
                if (m_waiting && m_codes)
                    writeNow();
            });
    connect(m_codesStream.get(), &EntryTextsStream::texts, this,
            [this](const QHash<QString, QString> &codes) {
                m_codes = codes;
                if (m_waiting && m_vault)
                    writeNow();
            });
    // Either failing ends both: an export without the secrets would lose them unsaid.
    const auto fail = [this](const QString &message) {
        m_stream.release()->deleteLater();
        m_codesStream.release()->deleteLater();
        m_vault.reset();
        m_codes.reset();
        setStage(Stage::Unlocked, QStringLiteral("Could not read the vault: %1").arg(message));
    };
    connect(m_stream.get(), &PasswordsStream::error, this, fail);
    connect(m_codesStream.get(), &EntryTextsStream::error, this, fail);
    m_stream->listen();
    m_codesStream->listen();
}

void ExportSheetState::exportTo(const QUrl &file, Format format)
{
    // A URL without the file scheme is passed on as its text, which lets a bare path through.
    exportToPath(file.isLocalFile() ? file.toLocalFile() : file.toString(), format);
}

void ExportSheetState::exportToPath(const QString &path, Format format)
{
    if (m_stage != Stage::Unlocked && m_stage != Stage::Written)
        return;
    // One request is held at a time: a second one made before the streams answer replaces the
    // first.
    m_waiting = {path, format};
    if (m_vault && m_codes)
        writeNow();
}

void ExportSheetState::writeNow()
{
    // Needs m_waiting, m_vault and m_codes to be set. The request is taken out first, so later
    // stream results do not write the file again.
    const auto [path, format] = *std::exchange(m_waiting, std::nullopt);
    QByteArray bytes = VaultExport::encode(
        *m_vault, format == Format::Json ? VaultExport::Format::Json : VaultExport::Format::Csv,
        *m_codes);
    const auto problem = VaultExport::writeFile(path, bytes);
    Memory::wipe(bytes); // the plain text does not stay behind in freed memory
    if (problem) {
        // Back in Unlocked with the vault still held, so another path can be tried without the
        // password.
        setStage(Stage::Unlocked, QStringLiteral("Could not write the file: %1").arg(*problem));
        emit exported(false);
        return;
    }
    const int n = int(m_vault->size());
    setStage(Stage::Written, QStringLiteral("%1 %2 exported to %3")
                                 .arg(n)
                                 .arg(n == 1 ? QStringLiteral("entry") : QStringLiteral("entries"))
                                 .arg(QDir::toNativeSeparators(path)));
    emit exported(true);
}

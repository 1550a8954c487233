/*
 * Takes a chosen file or pasted text through reading, preview and writing, with m_stage deciding
 * which calls have an effect. read() drops the earlier outcome and needs the vault's list:
 * listen() subscribes to it and the first list starts planNow(), while later reads start at once.
 * The worker's result comes back through planned() as a plan or a refusal, and importEntries()
 * hands the plan to a VaultImportRun. The counts and texts shown derive from m_plan and m_run, so
 * both stay after the write, until the next read.
 */
#include "screens/import_sheet_state.h"

#include "core/wipe.h"

#include <QDateTime>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Steps of the reading's progress: a step a permille, so that a file of millions of rows does
// not send millions of updates.
constexpr int ProgressSteps = 1000;

} // namespace

ImportSheetState::ImportSheetState(QObject *parent)
    : QObject(parent), m_now([] { return QDateTime::currentMSecsSinceEpoch(); })
{
}

// The sheet goes (closed, or with the vault at a lock): a reading still under way stops.
ImportSheetState::~ImportSheetState()
{
    stopPlanning();
}

// Other fields are set before this call: the one changed() signal serves every property, and it
// goes out even when the stage stays the same, as when planNow() follows read().
void ImportSheetState::setStage(Stage stage)
{
    m_stage = stage;
    emit changed();
}

void ImportSheetState::open(const QUrl &file)
{
    // A plain path that arrives as a QUrl has no file scheme, so its text is used as it stands.
    openPath(file.isLocalFile() ? file.toLocalFile() : file.toString());
}

void ImportSheetState::openPath(const QString &path)
{
    // read() would destroy the run whose batches are still going out.
    if (m_stage == Stage::Writing)
        return;
    m_path = path;
    m_text = QString();
    m_fileName = QFileInfo(path).fileName();
    read();
}

void ImportSheetState::openText(const QString &text)
{
    if (m_stage == Stage::Writing)
        return;
    m_path.clear();
    // Null means "a file" to planNow(), so an empty paste is stored as empty but not null, and is
    // planned as text.
    m_text = text.isNull() ? QLatin1String("") : text;
    m_fileName = QStringLiteral("Pasted text");
    read();
}

void ImportSheetState::read()
{
    // The old worker goes first, so that its result cannot land on the fields cleared below.
    stopPlanning();
    m_readProgress = -1;
    m_plan.reset();
    m_refusal.clear();
    m_run.reset();
    if (m_vault) {
        planNow();
        return;
    }
    setStage(Stage::Reading);
    listen();
}

void ImportSheetState::listen()
{
    // One subscription serves every later file. After an error m_stream is null again, and if no
    // list had come, the next read subscribes anew.
    if (m_stream)
        return;
    try {
        m_stream = m_database.getPasswordsStream();
    } catch (const Error &e) {
        m_refusal = e.message();
        setStage(Stage::Refused);
        return;
    }
    connect(m_stream.get(), &PasswordsStream::entries, this,
            [this](const QList<PasswordEntry> &entries, const QList<UnreadableEntry> &unreadable) {
                // Looked at before the assignment, because only the first list starts planning.
                // Later ones just refresh m_vault, for the id check in importEntries() and for the
                // next file.
                const bool first = !m_vault;
                m_vault = entries;
                // Unreadable documents still hold their ids: no new entry takes one.
                for (const UnreadableEntry &u : unreadable)
                    m_vault->append(PasswordEntry(u.id, {}, {}, {}, {}, {}, {}, false, {}));
                if (first && m_stage == Stage::Reading)
                    planNow();
            });
    connect(m_stream.get(), &PasswordsStream::error, this, [this](const QString &message) {
        // Released, not reset: the stream is still emitting this signal and must outlive the call.
        m_stream.release()->deleteLater();
        // Only while waiting for the list: a file being read has it already.
        if (m_stage == Stage::Reading && !m_vault) {
            m_refusal = QStringLiteral("Could not read the vault: %1").arg(message);
            setStage(Stage::Refused);
        }
    });
    // Last, so that a list or an error sent at once finds its handler connected.
    m_stream->listen();
}

// Both callers make sure that m_vault holds a list before it is copied here.
void ImportSheetState::planNow()
{
    stopPlanning();
    // The worker gets copies of its own: nothing of this object is touched from there.
    QByteArray pasted = m_text.isNull() ? QByteArray() : m_text.toUtf8();
    auto work = [vault = *m_vault, path = m_path,
                 pasted = std::move(pasted)](QPromise<Planned> &promise) mutable {
        promise.setProgressRange(0, ProgressSteps);
        int shown = -1;
        // Cancelling a future does not interrupt running code, so the planner learns of it here,
        // by the answer false.
        const VaultImport::Progress progress = [&](qint64 done, qint64 total) {
            if (promise.isCanceled())
                return false;
            // With a total of 1000000, done at 2500 gives step 2, and the next value goes out at
            // 3000. A total of 0 gives step 0 instead of a division by zero.
            if (const int step = total > 0 ? int(done * ProgressSteps / total) : 0; step != shown) {
                shown = step;
                promise.setProgressValue(step);
            }
            return true;
        };
        Planned result = pasted.isNull() ? VaultImport::planFile(path, vault, progress)
                                         : VaultImport::plan(pasted, vault, progress);
        Memory::wipe(pasted);
        // Cancelled: the result is not taken, and goes (wiped) with this call.
        promise.addResult(std::move(result));
    };
    m_planning = std::make_unique<QFutureWatcher<Planned>>();
    connect(m_planning.get(), &QFutureWatcherBase::progressValueChanged, this, [this](int step) {
        m_readProgress = double(step) / ProgressSteps;
        emit changed();
    });
    connect(m_planning.get(), &QFutureWatcherBase::finished, this, &ImportSheetState::planned);
    // Set after the connections, so that the signals of a quick worker are not missed.
    m_planning->setFuture(QtConcurrent::run(std::move(work)));
    setStage(Stage::Reading);
}

void ImportSheetState::planned()
{
    // Not deleted within its own signal.
    QFutureWatcher<Planned> *done = m_planning.release();
    done->deleteLater();
    QFuture<Planned> future = done->future();
    // takeResult() needs a result to be there.
    if (future.isCanceled() || future.resultCount() == 0)
        return;
    Planned result = future.takeResult();
    if (const QString *refusal = std::get_if<QString>(&result)) {
        m_refusal = *refusal;
        setStage(Stage::Refused);
        return;
    }
    m_plan = std::get<VaultImport::Plan>(std::move(result));
    setStage(Stage::Preview);
}

void ImportSheetState::stopPlanning()
{
    if (!m_planning)
        return;
    // Disconnected before the cancel, so that nothing of this watcher reaches planned() or the
    // progress any more. Deleting the watcher does not wait for the worker, which has its own
    // copies and learns of the cancel at its next progress call.
    m_planning->disconnect(this);
    m_planning->future().cancel();
    m_planning.reset();
}

void ImportSheetState::importEntries()
{
    // A second call finds the stage at Writing and does nothing.
    if (m_stage != Stage::Preview || !m_plan)
        return;
    QSet<QString> taken;
    for (const PasswordEntry &entry : std::as_const(*m_vault))
        taken.insert(entry.id());
    // An id of the file that the vault took since the preview gets a new one.
    QList<PasswordEntry> entries;
    // If the vault now has an entry "a", the file's "a" goes on with an empty id, and withIds()
    // below gets the clock and the taken ids.
    for (const PasswordEntry &e : std::as_const(m_plan->entries))
        entries.append(taken.contains(e.id()) ? VaultImport::withId(e, {}) : e);
    const DatabaseService database = m_database;
    m_run = std::make_unique<VaultImportRun>(
        VaultImport::withIds(entries, m_now(), taken), m_plan->codes,
        [database](const QList<PasswordEntry> &batch, const QHash<QString, QString> &codes) {
            return database.saveEntries(batch, codes);
        });
    connect(m_run.get(), &VaultImportRun::progressChanged, this, &ImportSheetState::changed);
    connect(m_run.get(), &VaultImportRun::finished, this, [this] {
        setStage(Stage::Done);
        emit finished();
    });
    // Set before start(), so that a run finishing at once still ends at Done.
    setStage(Stage::Writing);
    m_run->start();
}

void ImportSheetState::cancel()
{
    // This covers the wait for the vault's list too: no worker runs yet, and the stage Choosing
    // keeps the first list from starting one.
    if (m_stage == Stage::Reading) {
        stopPlanning();
        setStage(Stage::Choosing);
    } else if (m_run && m_stage == Stage::Writing) {
        // The stage stays at Writing until the run reports that it finished.
        m_run->cancel();
    }
}

QString ImportSheetState::format() const
{
    return m_plan ? m_plan->format : QString();
}

int ImportSheetState::addCount() const
{
    return m_plan ? int(m_plan->entries.size()) : 0;
}

int ImportSheetState::duplicateCount() const
{
    return m_plan ? m_plan->duplicates : 0;
}

int ImportSheetState::rejectedCount() const
{
    return m_plan ? m_plan->rejectedCount : 0;
}

QString ImportSheetState::rejectedDetails() const
{
    if (!m_plan)
        return {};
    const QString place = m_plan->format.endsWith(QLatin1String("(JSON)"))
                              ? QStringLiteral("Item %1: %2")
                              : QStringLiteral("Line %1: %2");
    QStringList lines;
    for (const VaultImport::Rejected &r : std::as_const(m_plan->rejected))
        lines.append(place.arg(r.line).arg(r.reason));
    // The count can exceed the details kept: 1250 counted with 50 kept ends in "… and 1,200 more",
    // grouped as the locale does.
    if (const qsizetype more = m_plan->rejectedCount - m_plan->rejected.size(); more > 0)
        lines.append(QStringLiteral("… and %L1 more").arg(more));
    return lines.join(u'\n');
}

int ImportSheetState::totpDropped() const
{
    return m_plan ? m_plan->totpDropped : 0;
}

QString ImportSheetState::totpNote() const
{
    const int n = totpDropped();
    if (n == 0)
        return {};
    return QStringLiteral("%1 TOTP %2 could not be read and will not be kept. The %3 marked "
                          "\"2FA / OTP Required\".")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("secret") : QStringLiteral("secrets"))
        .arg(n == 1 ? QStringLiteral("entry is") : QStringLiteral("entries are"));
}

QString ImportSheetState::importLabel() const
{
    const int n = addCount();
    return n == 1 ? QStringLiteral("Import 1 entry") : QStringLiteral("Import %1 entries").arg(n);
}

int ImportSheetState::written() const
{
    return m_run ? m_run->written() : 0;
}

double ImportSheetState::progress() const
{
    // Failed entries count as handled: 40 written and 10 failed of 200 give 0.25. An empty run
    // gives 0 and avoids the division.
    if (!m_run || m_run->total() == 0)
        return 0;
    return double(m_run->written() + m_run->failed()) / m_run->total();
}

QString ImportSheetState::summary() const
{
    if (!m_run || !m_plan)
        return {};
    // What was neither written nor failed: of 500 with 300 written and 100 failed, 100. A cancel
    // that leaves 0 here is not mentioned in the text.
    const int notWritten = m_run->total() - m_run->written() - m_run->failed();
    QString text;
    if (m_run->isCancelled() && notWritten > 0) {
        text = QStringLiteral("Cancelled: %1 of %2 entries were added before it stopped. ")
                   .arg(m_run->written())
                   .arg(m_run->total());
    }
    text += QStringLiteral("%1 added, %2 skipped as duplicates, %3 rejected, %4 failed.")
                .arg(m_run->written())
                .arg(m_plan->duplicates)
                .arg(m_plan->rejectedCount)
                .arg(m_run->failed());
    if (notWritten > 0 && m_run->isCancelled())
        text += QStringLiteral(" %1 not written.").arg(notWritten);
    if (!m_run->failure().isEmpty())
        text += QStringLiteral("\nThe service refused a batch: %1").arg(m_run->failure());
    return text;
}

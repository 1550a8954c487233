/*
 * Holds the vault's entries as list rows, with the data kept beside them in hashes by entry id.
 * setEntries() tries to reach a new list by removals alone, then by insertions alone, and resets
 * the model if neither fits; after that it updates the rows whose values differ. The side data
 * arrives through its own setters, in any order relative to the entries, and is joined by id when
 * data() is asked for a role. m_searchKeys runs parallel to m_entries, so whatever adds, removes
 * or changes a row must do the same to its key.
 */
#include "session/password_list_model.h"

#include "core/text.h"

#include <utility>

namespace {

// Whether `small` is `large` with some rows left out, rows compared by id.
bool isIdSubsequence(const QList<PasswordEntry> &small, const QList<PasswordEntry> &large)
{
    if (small.size() > large.size())
        return false;
    qsizetype s = 0;
    // One pass that matches greedily. [A, C] in [A, B, C] finds A, skips B, finds C: true. [C, A]
    // finds C only at the last row, leaving A unmatched: false. An empty small list is within any
    // list.
    for (qsizetype l = 0; l < large.size() && s < small.size(); ++l) {
        if (large.at(l).id() == small.at(s).id())
            ++s;
    }
    return s == small.size();
}

// Stands between the searched texts of an entry, which a search text never holds.
constexpr QChar KeySeparator(0x1F);

QString searchKeyOf(const PasswordEntry &entry)
{
    // The separator keeps a match inside one field: without it, site "ab" followed by host "cd"
    // would be found by "bc".
    return QStringList{entry.siteName(), Text::hostOf(entry.siteAddress()), entry.email(),
                       entry.nickName()}
        .join(KeySeparator)
        .toLower();
}

} // namespace

bool PasswordListModel::matches(int row, const QString &lowerText) const
{
    if (lowerText.isEmpty())
        return true;
    // A text with the separator could otherwise match across two fields.
    if (lowerText.contains(KeySeparator))
        return false;
    QString &key = m_searchKeys[row];
    // Null marks a key not made yet. A made key is never null, as it holds at least the
    // separators, so an entry with all fields blank is not rebuilt at each search.
    if (key.isNull())
        key = searchKeyOf(m_entries.at(row));
    return key.contains(lowerText);
}

std::optional<EntryHealth> PasswordListModel::health(int row) const
{
    const auto found = m_health.constFind(m_entries.at(row).id());
    if (found == m_health.cend())
        return std::nullopt;
    return *found;
}

int PasswordListModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: rows have no children, so a valid parent has none.
    return parent.isValid() ? 0 : int(m_entries.size());
}

QVariant PasswordListModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const PasswordEntry &entry = m_entries.at(index.row());
    switch (role) {
    case EntryRole:
        return entry.toMap();
    case EntryIdRole:
        return entry.id();
    case SiteNameRole:
    case Qt::DisplayRole:
        return entry.siteName();
    // The health roles fall back to a default EntryHealth or false when the id is unknown; use
    // health() to tell "not known yet" from "no problem found".
    case WeakRole: {
        const auto health = m_health.constFind(entry.id());
        return health != m_health.cend() && health->isWeak();
    }
    case ReusedInRole:
        return m_health.value(entry.id()).reusedIn;
    case BreachesRole:
        return m_health.value(entry.id()).breaches;
    case OneTimeCodeRole:
        return m_codes.value(entry.id());
    case AutoTypeSequenceRole:
        return m_sequences.value(entry.id());
    case PlainHttpFillRole:
        return m_plainHttpFills.contains(entry.id());
    case PasswordHistoryRole: {
        QVariantList changes;
        // The map is rebuilt on each read, and the order of the stored history is kept.
        for (const PasswordChange &change : m_histories.value(entry.id()))
            changes.append(
                QVariantMap{{QStringLiteral("password"), change.password},
                            {QStringLiteral("replacedAt"), change.replacedAt},
                            {QStringLiteral("otherFields"), otherFieldsText(change.otherFields)}});
        return changes;
    }
    default:
        return {};
    }
}

QString PasswordListModel::otherFieldsText(const QVariantMap &fields)
{
    // The entry dialog's names for the fields, in its order.
    static const QList<std::pair<QString, QString>> labels = {
        {QStringLiteral("siteName"), QStringLiteral("Site / App Name")},
        {QStringLiteral("siteAddress"), QStringLiteral("URL")},
        {QStringLiteral("email"), QStringLiteral("Email")},
        {QStringLiteral("number"), QStringLiteral("Phone")},
        {QStringLiteral("nickName"), QStringLiteral("Username / Nickname")},
        {QStringLiteral("additionalDetails"), QStringLiteral("Additional Notes")},
        {QStringLiteral("isOtpEnabled"), QStringLiteral("One-time code")},
    };
    QStringList shown;
    // Walks the labels, not the map, so the text follows the dialog's order and keys without a
    // label are left out. nickName "bob" with isOtpEnabled true gives: Username / Nickname "bob",
    // One-time code on.
    for (const auto &[key, label] : labels) {
        const auto value = fields.constFind(key);
        if (value == fields.cend())
            continue;
        const QString text = value->typeId() == QMetaType::Bool
                                 ? (value->toBool() ? QStringLiteral("on") : QStringLiteral("off"))
                                 : QLatin1Char('"') + value->toString() + QLatin1Char('"');
        shown << label + QLatin1Char(' ') + text;
    }
    return shown.join(QStringLiteral(", "));
}

QHash<int, QByteArray> PasswordListModel::roleNames() const
{
    // These replace the default role names, so QML reads the site name as siteName and not as
    // display.
    return {{EntryRole, "entry"},
            {EntryIdRole, "entryId"},
            {SiteNameRole, "siteName"},
            {WeakRole, "weak"},
            {ReusedInRole, "reusedIn"},
            {BreachesRole, "breaches"},
            {OneTimeCodeRole, "oneTimeCode"},
            {AutoTypeSequenceRole, "autoTypeSequence"},
            {PlainHttpFillRole, "plainHttpFill"},
            {PasswordHistoryRole, "passwordHistory"}};
}

void PasswordListModel::setHealth(const QHash<QString, EntryHealth> &health)
{
    m_health = health;
    // Marks are not compared with the old ones: all rows are announced in one range. Without rows
    // there is no valid range to give.
    if (!m_entries.isEmpty())
        emit dataChanged(index(0), index(int(m_entries.size()) - 1),
                         {WeakRole, ReusedInRole, BreachesRole});
}

template <typename T>
void PasswordListModel::setById(QHash<QString, T> &values, const QHash<QString, T> &now, int role)
{
    // The new values are in place before the first signal, so a view that reads back through
    // data() gets them.
    const QHash<QString, T> before = std::exchange(values, now);
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        const QString &id = m_entries.at(row).id();
        // A missing id counts as the default value, so going from no text to an empty text
        // announces nothing. Ids without a row are kept silently and serve the row if it is added
        // later.
        if (before.value(id) != values.value(id)) {
            const QModelIndex at = index(int(row));
            emit dataChanged(at, at, {role});
        }
    }
}

void PasswordListModel::setOneTimeCodes(const QHash<QString, QString> &uriById)
{
    setById(m_codes, uriById, OneTimeCodeRole);
}

void PasswordListModel::setAutoTypeSequences(const QHash<QString, QString> &sequenceById)
{
    setById(m_sequences, sequenceById, AutoTypeSequenceRole);
}

void PasswordListModel::setPlainHttpFills(const QSet<QString> &ids)
{
    QHash<QString, bool> now;
    now.reserve(ids.size());
    // Only ids that are set may go in, because plainHttpFill() and data() test for the key and not
    // for its value.
    for (const QString &id : ids)
        now.insert(id, true);
    setById(m_plainHttpFills, now, PlainHttpFillRole);
}

void PasswordListModel::setPasswordHistories(const QHash<QString, PasswordHistory> &historyById)
{
    setById(m_histories, historyById, PasswordHistoryRole);
}

void PasswordListModel::setEntries(const QList<PasswordEntry> &entries)
{
    const qsizetype before = m_entries.size();
    // Each helper either refuses before touching anything or completes the change. An unchanged
    // set of ids passes the first one with nothing removed; a reordering, or a removal together
    // with an addition, fails both and resets.
    if (!removeToMatch(entries) && !insertToMatch(entries)) {
        beginResetModel();
        m_entries = entries;
        m_searchKeys = QList<QString>(entries.size());
        endResetModel();
    }
    // Needed after a removal or insertion as well, since rows that stayed may have new values in
    // the same list.
    changeToMatch(entries);
    // The rows now equal the given ones: hold that list itself (shared) rather than a copy.
    m_entries = entries;
    if (m_entries.size() != before)
        emit countChanged();
}

// Narrower: drops the rows the new list leaves out, a run of neighbours at a time.
bool PasswordListModel::removeToMatch(const QList<PasswordEntry> &entries)
{
    if (!isIdSubsequence(entries, m_entries))
        return false;
    qsizetype kept = entries.size();
    // Goes from the end so that removals do not shift rows still to be looked at. Old [A, B, C, D]
    // to new [A, D]: D matches, the run grows from C back to B and stops at A, and rows 1 to 2 are
    // removed in one step.
    for (qsizetype row = m_entries.size() - 1; row >= 0;) {
        if (kept > 0 && m_entries.at(row).id() == entries.at(kept - 1).id()) {
            --kept;
            --row;
            continue;
        }
        qsizetype first = row;
        while (first > 0 &&
               !(kept > 0 && m_entries.at(first - 1).id() == entries.at(kept - 1).id()))
            --first;
        // Qt requires this call before the data changes and endRemoveRows() after, with both lists
        // cut in between so that they stay parallel.
        beginRemoveRows({}, int(first), int(row));
        m_entries.remove(first, row - first + 1);
        m_searchKeys.remove(first, row - first + 1);
        endRemoveRows();
        row = first - 1;
    }
    return true;
}

// Wider: adds the rows the old list lacks, a run of neighbours at a time.
bool PasswordListModel::insertToMatch(const QList<PasswordEntry> &entries)
{
    if (!isIdSubsequence(m_entries, entries))
        return false;
    // Rows before this one already have their final ids. Old [A, D] to new [A, B, C, D]: A
    // matches, the run starts at B and ends at C because D is the old row waiting at position 1,
    // and rows 1 to 2 are inserted.
    for (qsizetype row = 0; row < entries.size();) {
        if (row < m_entries.size() && m_entries.at(row).id() == entries.at(row).id()) {
            ++row;
            continue;
        }
        // With no old row left to wait for (-1), the run takes everything to the end of the new
        // list.
        const qsizetype next = row < m_entries.size() ? row : -1;
        qsizetype last = row;
        while (last + 1 < entries.size() &&
               !(next >= 0 && entries.at(last + 1).id() == m_entries.at(next).id()))
            ++last;
        beginInsertRows({}, int(row), int(last));
        m_searchKeys.insert(row, last - row + 1, QString());
        if (m_entries.isEmpty()) {
            m_entries = entries; // all rows are new: no copy to build
        } else {
            // Makes room for the whole run with copies of its first entry, so later rows shift
            // once; the loop then puts in the real ones.
            m_entries.insert(row, last - row + 1, entries.at(row));
            for (qsizetype i = row; i <= last; ++i)
                m_entries[i] = entries.at(i);
        }
        endInsertRows();
        row = last + 1;
    }
    return true;
}

// Same rows by id: the values of those that changed.
void PasswordListModel::changeToMatch(const QList<PasswordEntry> &entries)
{
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        if (m_entries.at(row) == entries.at(row))
            continue;
        m_entries[row] = entries.at(row);
        // Drops the stale search key before the signal, so a listener that calls matches() in
        // response searches the new values.
        m_searchKeys[row] = QString();
        const QModelIndex at = index(int(row));
        // Naming no roles means any of them may have changed.
        emit dataChanged(at, at);
    }
}

std::optional<PasswordEntry> PasswordListModel::find(const QString &id) const
{
    // A linear search that returns a copy, which stays valid when the list is replaced.
    for (const PasswordEntry &entry : m_entries) {
        if (entry.id() == id)
            return entry;
    }
    return std::nullopt;
}

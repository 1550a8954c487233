#include "services/vault_export.h"

#include "core/wipe.h"
#include "services/csv_reader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#ifdef Q_OS_UNIX
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#else
#include <QSaveFile>
#endif

namespace {

#ifdef Q_OS_UNIX
QString systemError(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// Writes the file under a fresh name beside `path`, created owner-only by open() itself: a
// chmod after creation would leave a moment in which another user could open the file and
// keep reading it through that descriptor (QSaveFile creates a named temporary file with 0666
// less the umask where the file system has no unnamed ones). No umask is changed, which would
// be for every thread of the process.
std::optional<QString> writeOwnerOnly(const QString &path, const QByteArray &bytes)
{
    // A link is followed, as QSaveFile does: the file it points to is the one replaced.
    QFileInfo info(path);
    for (int depth = 0; depth < 40 && info.isSymLink(); ++depth)
        info.setFile(info.symLinkTarget());
    const QByteArray target = QFile::encodeName(info.filePath());
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 16; ++attempt) {
        temporary = target + '.' + QByteArray::number(QRandomGenerator::system()->generate64(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                    S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            return systemError(errno);
    }
    if (fd < 0)
        return systemError(EEXIST);

    int error = 0;
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        done += n;
    }
    // On disk before it takes the name: a crash leaves the old file or the new one, whole.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.constData(), target.constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.constData());
        return systemError(error);
    }
    return std::nullopt;
}
#endif

} // namespace

namespace VaultExport {

QByteArray encode(const QList<PasswordEntry> &entries, Format format,
                  const QHash<QString, QString> &codes)
{
    const QString codeKey = QStringLiteral("totp");
    if (format == Format::Json) {
        QJsonArray array;
        for (const PasswordEntry &entry : entries) {
            // In the record's order, not a map's sorted one.
            QJsonObject object;
            const QVariantMap map = entry.toMap();
            for (const QString &key : PasswordEntry::keys())
                object.insert(key, QJsonValue::fromVariant(map.value(key)));
            if (const auto code = codes.constFind(entry.id()); code != codes.cend())
                object.insert(codeKey, *code);
            array.append(object);
        }
        return QJsonDocument(array).toJson(QJsonDocument::Indented);
    }
    QStringList lines{Csv::line(QStringList(PasswordEntry::keys()) << codeKey)};
    qsizetype size = lines.first().size();
    for (const PasswordEntry &e : entries) {
        lines << Csv::line({e.id(), e.siteName(), e.siteAddress(), e.email(), e.number(),
                            e.nickName(), e.password(),
                            e.isOtpEnabled() ? QStringLiteral("true") : QStringLiteral("false"),
                            e.additionalDetails(), codes.value(e.id())});
        size += lines.last().size();
    }
    // One buffer of the final size, and each piece wiped once copied: a text grown line by line
    // would leave copies of the passwords in the memory it freed on the way.
    QString text;
    text.reserve(size);
    for (QString &line : lines) {
        text += line;
        Memory::wipe(line);
    }
    QByteArray bytes = text.toUtf8();
    Memory::wipe(text);
    return bytes;
}

std::optional<QString> writeFile(const QString &path, const QByteArray &bytes)
{
#ifdef Q_OS_UNIX
    return writeOwnerOnly(path, bytes);
#else
    // The temporary file takes the folder's access list; there are no mode bits to set.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return file.errorString();
    }
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
#endif
}

} // namespace VaultExport

/*
 * Backs the file dialogs with three services: a check that Qt Quick's own dialog compiles, the
 * folder to start in, and Ctrl+L handling while a dialog is visible. track() ties a dialog's
 * visibility to m_open through setOpen(), and that set decides whether the application-wide event
 * filter is installed. The filter looks up the visible dialog around the focused item and reveals
 * its location field. remember() stores a folder in QSettings, startFolder() reads it back, and
 * typedFile() resolves relative paths against it.
 */
#include "widgets/file_dialog_support.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaProperty>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QStandardPaths>

namespace {

const QString LastFolderKey = QStringLiteral("files/lastFolder");

// Qt Quick Dialogs' own file dialog, loaded from this address when no native one is used.
const QUrl QuickFileDialogUrl(
    QStringLiteral("qrc:/qt-project.org/imports/QtQuick/Dialogs/quickimpl/qml/FileDialog.qml"));

// The first error of `component`, without the address of Qt's file in front.
QString firstError(const QQmlComponent &component)
{
    const QList<QQmlError> errors = component.errors();
    if (errors.isEmpty())
        return QStringLiteral("it could not be loaded");
    return errors.first().description();
}

// The type test must come before the cast, since only key events may be read as QKeyEvent. The
// modifiers must equal Ctrl exactly, so Ctrl+Shift+L is left alone.
bool isLocationKey(const QEvent *event)
{
    if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    return key->key() == Qt::Key_L && key->modifiers() == Qt::ControlModifier;
}

// The item a popup (a dialog) draws in, from its content.
QQuickItem *popupItemOf(QObject *popup)
{
    // Climbs the visual parents until the popup's own item. An object without a contentItem
    // property yields null, which ends the loop at once.
    auto *item = popup->property("contentItem").value<QQuickItem *>();
    while (item && !item->inherits("QQuickPopupItem"))
        item = item->parentItem();
    return item;
}

// The open file dialog (Qt Quick's own) of `window` that holds `item`, if any.
QObject *fileDialogHolding(QQuickWindow *window, QQuickItem *item)
{
    if (!item)
        return nullptr;
    for (QObject *object : window->findChildren<QObject *>()) {
        // Hidden dialogs stay in the object tree, so being found is not enough; visibility is
        // checked too.
        if (!object->inherits("QQuickFileDialogImpl") || !object->property("visible").toBool())
            continue;
        QQuickItem *popupItem = popupItemOf(object);
        // isAncestorOf() is false for the item itself, so focus on the popup item needs its own
        // comparison.
        if (popupItem && (popupItem == item || popupItem->isAncestorOf(item)))
            return object;
    }
    return nullptr;
}

// Shows the dialog's location field with its folder selected, as its own Ctrl+L does: the
// field takes the place of the folder's path buttons until it loses focus or is taken.
bool showLocationField(QObject *dialog)
{
    QQuickItem *popupItem = popupItemOf(dialog);
    if (!popupItem)
        return false;
    // Breadth-first search through the dialog's visual children for the folder bar. The classes
    // are matched by name and their parts read as properties, so this depends on Qt's internal
    // names; where one is absent the function returns false.
    QList<QQuickItem *> pending{popupItem};
    while (!pending.isEmpty()) {
        QQuickItem *item = pending.takeFirst();
        if (!item->inherits("QQuickFolderBreadcrumbBar")) {
            pending << item->childItems();
            continue;
        }
        auto *field = item->property("textField").value<QQuickItem *>();
        if (!field)
            return false;
        // A field that is already showing keeps its text, so pressing Ctrl+L again does not
        // overwrite a half-typed path; it only focuses and selects it.
        if (!field->isVisible()) {
            field->setProperty(
                "text",
                QDir::toNativeSeparators(dialog->property("currentFolder").toUrl().toLocalFile()));
            field->setVisible(true);
            if (auto *buttons = item->property("contentItem").value<QQuickItem *>())
                buttons->setVisible(false);
        }
        field->forceActiveFocus(Qt::ShortcutFocusReason);
        QMetaObject::invokeMethod(field, "selectAll");
        return true;
    }
    return false;
}

} // namespace

FileDialogSupport::FileDialogSupport(QQmlEngine *engine, QObject *parent)
    : QObject(parent), m_engine(engine)
{
}

FileDialogSupport *FileDialogSupport::create(QQmlEngine *engine, QJSEngine *)
{
    return new FileDialogSupport(engine);
}

QString FileDialogSupport::problem()
{
    // An unset m_problem means not checked yet, while an empty string means checked and fine.
    // Later calls repeat the first answer.
    if (m_problem)
        return *m_problem;
    if (!m_engine) {
        m_problem = QStringLiteral("no QML engine");
        return *m_problem;
    }
    // The module that holds the dialog's files first: they are there only once it is loaded.
    QQmlComponent module(m_engine);
    module.setData("import QtQml\nimport QtQuick.Dialogs.quickimpl\nQtObject {}\n", QUrl());
    if (module.isError()) {
        m_problem = firstError(module);
        return *m_problem;
    }
    // Compiling the dialog resolves every module it imports, without showing anything.
    QQmlComponent dialog(m_engine, QuickFileDialogUrl, QQmlComponent::PreferSynchronous);
    // The component is asked to load synchronously because isError() is read straight away; one
    // still loading would not have reported its errors yet.
    m_problem = dialog.isError() ? firstError(dialog) : QString();
    return *m_problem;
}

void FileDialogSupport::track(QObject *dialog)
{
    if (!dialog)
        return;
    const QMetaObject *meta = dialog->metaObject();
    // A missing property has index -1, which gives an invalid QMetaProperty, so objects without a
    // notifying visible property are ignored.
    const QMetaProperty visible = meta->property(meta->indexOfProperty("visible"));
    if (!visible.isValid() || !visible.hasNotifySignal())
        return;
    // The signal is known only at run time, so both ends are connected as QMetaMethod. The slot is
    // looked up by its text signature; renaming updateOpen() must change this string as well.
    const QMetaMethod update =
        staticMetaObject.method(staticMetaObject.indexOfSlot("updateOpen()"));
    connect(dialog, visible.notifySignal(), this, update);
    // By now the dialog is partly destroyed, so the pointer serves only as a set key and is never
    // dereferenced. Without this, a dialog destroyed while visible would keep the filter
    // installed.
    connect(dialog, &QObject::destroyed, this, [this, dialog] { setOpen(dialog, false); });
    // Counts a dialog that was already visible before it was tracked.
    setOpen(dialog, visible.read(dialog).toBool());
}

void FileDialogSupport::updateOpen()
{
    // sender() is set only while a signal is being delivered, so a direct call does nothing.
    QObject *dialog = sender();
    if (dialog)
        setOpen(dialog, dialog->property("visible").toBool());
}

QUrl FileDialogSupport::startFolder() const
{
    const QString last = QSettings().value(LastFolderKey).toString();
    if (!last.isEmpty() && QFileInfo(last).isDir())
        return QUrl::fromLocalFile(last);
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return QUrl::fromLocalFile(downloads);
    return QUrl::fromLocalFile(QDir::homePath());
}

QUrl FileDialogSupport::typedFile(const QString &path, const QString &suffix) const
{
    QString typed = path.trimmed();
    if (typed.isEmpty())
        return {};
    // mid(1) keeps the slash: with home /home/u, "~/a.csv" becomes /home/u/a.csv. A form such as
    // "~x/a.csv" is not expanded and counts as relative.
    if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/")))
        typed = QDir::homePath() + typed.mid(1);
    // QFileInfo ignores the directory when the typed path is absolute.
    const QFileInfo info(QDir(startFolder().toLocalFile()), typed);
    QString file = QDir::cleanPath(info.absoluteFilePath());
    // With suffix "csv", "backup" becomes backup.csv, while "backup.json" and the name of an
    // existing folder stay as typed.
    if (!suffix.isEmpty() && info.suffix().isEmpty() && !info.isDir())
        file += QLatin1Char('.') + suffix;
    return QUrl::fromLocalFile(file);
}

void FileDialogSupport::remember(const QUrl &file)
{
    // An empty URL is not a local file either, so it leaves the stored folder untouched.
    if (!file.isLocalFile())
        return;
    const QString folder = QFileInfo(file.toLocalFile()).absolutePath();
    if (folder == QSettings().value(LastFolderKey).toString())
        return;
    QSettings().setValue(LastFolderKey, folder);
    emit startFolderChanged();
}

// Acts only when the set changes between empty and non-empty. If A opens, B opens, A closes and B
// closes, the filter is installed once at the start and removed once at the end. Repeated calls
// for the same dialog change nothing.
void FileDialogSupport::setOpen(QObject *dialog, bool open)
{
    const bool before = !m_open.isEmpty();
    if (open)
        m_open.insert(dialog);
    else
        m_open.remove(dialog);
    const bool now = !m_open.isEmpty();
    QCoreApplication *app = QCoreApplication::instance();
    if (now == before || !app)
        return;
    // Keys are watched only while a dialog is open.
    if (now)
        app->installEventFilter(this);
    else
        app->removeEventFilter(this);
}

bool FileDialogSupport::eventFilter(QObject *watched, QEvent *event)
{
    if (!isLocationKey(event))
        return false;
    // As an application filter this sees events for every object, so the window is derived from
    // whichever window or item is receiving the key.
    auto *window = qobject_cast<QQuickWindow *>(watched);
    if (!window) {
        if (auto *item = qobject_cast<QQuickItem *>(watched))
            window = item->window();
    }
    QObject *dialog = window ? fileDialogHolding(window, window->activeFocusItem()) : nullptr;
    if (!dialog)
        return false;
    // Taken as a key press, not as any shortcut's.
    if (event->type() == QEvent::ShortcutOverride) {
        // Accepting the override makes Qt deliver the combination as an ordinary KeyPress, which
        // comes back through this filter and reaches the call below.
        event->accept();
        return true;
    }
    // When no location field is found this is false, and the key press goes on to the focused
    // item.
    return showLocationField(dialog);
}

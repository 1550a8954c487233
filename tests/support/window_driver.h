#pragma once

#include <QAccessible>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>
#include <algorithm>

// Key presses of an ASCII text (Qt 6.4's keyClicks takes widgets only).
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(window, c.toLatin1());
}

// Waits until the layouts changed since the last frame have placed their items.
inline void settle(QQuickWindow *window)
{
    if (!QQuickTest::qWaitForPolish(window))
        qWarning("the window was not polished in time");
}

// Drives a real window as a person would: finds shown items by object name, clicks them in
// their centre and types with key presses.
class WindowDriver
{
public:
    explicit WindowDriver(QQuickWindow *window = nullptr) : window(window) {}

    // Every item named `name` in the window's scene, popups and list delegates included (the
    // views make those without a parent object, so findChildren misses them).
    // `within` limits the search to one item's descendants.
    QList<QQuickItem *> items(const QString &name, QQuickItem *within = nullptr) const
    {
        QList<QQuickItem *> found = allItems(within);
        found.removeIf([&name](QQuickItem *item) { return item->objectName() != name; });
        return found;
    }
    // Every item of the scene (or of `within`), named or not.
    QList<QQuickItem *> allItems(QQuickItem *within = nullptr) const
    {
        QList<QQuickItem *> found;
        QQuickItem *root = within ? within : window->contentItem();
        while (!within && root->parentItem())
            root = root->parentItem();
        QList<QQuickItem *> pending{root};
        while (!pending.isEmpty()) {
            QQuickItem *item = pending.takeFirst();
            found << item;
            pending << item->childItems();
        }
        return found;
    }

    // The shown item named `name`, if any (items that left may linger while they fade).
    QQuickItem *onScreen(const QString &name, QQuickItem *within = nullptr) const
    {
        for (QQuickItem *item : items(name, within)) {
            if (item->isVisible() && item->opacity() > 0.99 && item->window() == window)
                return item;
        }
        return nullptr;
    }
    bool waitFor(const QString &name, int timeout = 5000, QQuickItem *within = nullptr) const
    {
        return QTest::qWaitFor([&] { return onScreen(name, within) != nullptr; }, timeout);
    }

    // The open popup (a dialog, a sheet) named `name`: popups are objects, not items, so the
    // item searches above do not see their names.
    QObject *openPopup(const QString &name) const
    {
        for (QObject *popup : window->findChildren<QObject *>(name)) {
            if (popup->property("opened").toBool())
                return popup;
        }
        return nullptr;
    }
    bool waitForPopup(const QString &name, int timeout = 5000) const
    {
        return QTest::qWaitFor([&] { return openPopup(name) != nullptr; }, timeout);
    }

    // The vault's cards shown (a list keeps some it does not show), top to bottom, and their
    // site names.
    QList<QQuickItem *> shownCards() const
    {
        QList<QQuickItem *> shown = items(QStringLiteral("passwordCard"));
        shown.removeIf([](QQuickItem *card) { return !card->isVisible() || card->height() <= 0; });
        std::sort(shown.begin(), shown.end(),
                  [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        return shown;
    }
    QStringList cards() const
    {
        QStringList names;
        for (QQuickItem *card : shownCards())
            names << card->property("entry").toMap().value("siteName").toString();
        return names;
    }
    // The shown card of the entry named `siteName`.
    QQuickItem *card(const QString &siteName) const
    {
        for (QQuickItem *card : shownCards()) {
            if (card->property("entry").toMap().value("siteName").toString() == siteName)
                return card;
        }
        return nullptr;
    }

    void settle() const { ::settle(window); }

    bool click(QQuickItem *item) const
    {
        // The item may go while the window settles (a page made anew).
        const QPointer<QQuickItem> guard(item);
        if (!guard)
            return false;
        settle();
        if (!guard)
            return false;
        const QPointF centre = item->mapToScene(QPointF(item->width(), item->height()) / 2);
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
        return true;
    }
    bool click(const QString &name, QQuickItem *within = nullptr) const
    {
        return click(onScreen(name, within));
    }

    void typeText(const QString &text) const { ::typeText(window, text); }

    QQuickWindow *window;
};

inline QString accessibleName(QObject *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

inline QString accessibleDescription(QObject *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->text(QAccessible::Description) : QStringLiteral("<no interface>");
}

inline QAccessible::Role accessibleRole(QObject *item)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(item);
    return iface ? iface->role() : QAccessible::NoRole;
}

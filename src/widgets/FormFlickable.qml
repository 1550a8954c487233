import QtQuick
import QtQuick.Controls

// A vertically scrolling form that keeps the control with the keyboard in view, as when
// tabbing through a form taller than its window.
Flickable {
    id: flick

    contentWidth: width
    boundsBehavior: Flickable.StopAtBounds
    clip: true
    ScrollBar.vertical: ScrollBar {}

    // Scrolls as little as shows `item` with some room above and below it (below also for the
    // message a field may have under it).
    function ensureVisible(item) {
        const top = item.mapToItem(contentItem, 0, 0).y - 16
        const bottom = top + item.height + 36
        if (top < contentY)
            contentY = Math.max(0, top)
        else if (bottom > contentY + height)
            contentY = Math.max(0, Math.min(contentHeight - height, bottom - height))
    }

    // What to show for the focused item: the item, or the view of a scrolling field it is in
    // (a long text's editor is taller than the part of it shown); nothing outside this form.
    function shownPartOf(item) {
        let shown = item
        for (let p = item; p; p = p.parent) {
            if (p === contentItem)
                return shown
            if (p instanceof Flickable)
                shown = p
        }
        return null
    }

    Connections {
        target: flick.Window.window
        function onActiveFocusItemChanged() {
            const item = flick.Window.window ? flick.Window.window.activeFocusItem : null
            const shown = item ? flick.shownPartOf(item) : null
            if (shown)
                flick.ensureVisible(shown)
        }
    }
}

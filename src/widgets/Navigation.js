.pragma library

// The entry of a screen stack that holds `item` (the item itself or one of its ancestors).
function stackEntry(item) {
    for (let p = item; p; p = p.parent) {
        if (p.StackView.view)
            return p
    }
    return null
}

// Shows a snackbar that belongs to the window rather than to `item`'s screen, so that it
// stays after the screen is gone; it removes itself once closed.
function showDetachedSnackbar(item, text, duration) {
    const component = Qt.createComponent("qrc:/qt/qml/Ostrel/Widgets/Snackbar.qml")
    const bar = component.createObject(item.Overlay.overlay, { duration: duration })
    bar.closed.connect(() => bar.destroy())
    bar.show(text)
    return bar
}

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Theme

// A FilledTextField's look for text of several lines: `lines` high, wrapping at its width,
// scrolling beyond. Tab moves on instead of typing a tab character.
ScrollView {
    id: view

    property string label
    property string iconName
    property string iconVariant: "filled"
    property string errorText
    property int lines: 3
    property alias text: area.text
    property alias inputMethodHints: area.inputMethodHints
    property alias editor: area

    // The text wraps at the field's width instead of widening it.
    contentWidth: availableWidth
    implicitHeight: area.topPadding + area.bottomPadding + lines * metrics.lineSpacing
    Layout.preferredHeight: implicitHeight

    FontMetrics {
        id: metrics
        font: area.font
    }

    TextArea {
        id: area
        leftPadding: 52
        rightPadding: 16
        topPadding: 28
        bottomPadding: 12
        wrapMode: TextEdit.Wrap
        color: Theme.onSurface
        selectionColor: Theme.primary
        selectedTextColor: Theme.onPrimary
        font.pixelSize: 16
        Accessible.name: view.label
        Accessible.description: view.errorText
        Keys.onTabPressed: event => nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
        Keys.onBacktabPressed: event => nextItemInFocusChain(false).forceActiveFocus(
                                   Qt.BacktabFocusReason)

        background: FieldFrame {
            field: area
            label: view.label
            iconName: view.iconName
            iconVariant: view.iconVariant
            hasError: view.errorText !== ""
            multiLine: true
        }
    }
}

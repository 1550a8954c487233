import QtQuick
import QtQuick.Controls

Dialog {
}

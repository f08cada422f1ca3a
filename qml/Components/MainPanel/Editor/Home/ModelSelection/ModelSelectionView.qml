import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// The model chooser of the home view: category, processor and model columns and the preview.
// Left and right move between the columns.
FocusScope {
    id: selection

    // The window's scheme unless the loader hands one over.
    property QtObject colorScheme: typeof root !== "undefined" && root && root.colorScheme ? root.colorScheme : null
    readonly property alias categoryList: categories
    readonly property alias processorList: processors
    readonly property alias modelList: models
    readonly property alias preview: preview

    anchors.fill: parent

    Keys.onLeftPressed: {
        if (models.activeFocus) {
            models.list.currentIndex = -1
            processors.focusCurrent()
        } else if (processors.activeFocus) {
            processors.list.currentIndex = -1
            categories.focusCurrent()
        }
        event.accepted = true
    }
    Keys.onRightPressed: {
        if (categories.activeFocus) {
            processors.list.currentIndex = 0
            processors.focusCurrent()
        } else if (processors.activeFocus) {
            models.list.currentIndex = 0
            models.focusCurrent()
        }
        event.accepted = true
    }

    RowLayout {
        anchors.fill: parent
        spacing: 1

        CategoryListView {
            id: categories
            Layout.preferredWidth: 180
            Layout.fillHeight: true
            colorScheme: selection.colorScheme
            focus: true
        }
        ProcessorTypeListView {
            id: processors
            Layout.preferredWidth: 120
            Layout.fillHeight: true
            colorScheme: selection.colorScheme
        }
        ModelListView {
            id: models
            Layout.preferredWidth: 160
            Layout.fillHeight: true
            colorScheme: selection.colorScheme
        }
        ModelView {
            id: preview
            Layout.fillWidth: true
            Layout.fillHeight: true
            colorScheme: selection.colorScheme
        }
    }
}

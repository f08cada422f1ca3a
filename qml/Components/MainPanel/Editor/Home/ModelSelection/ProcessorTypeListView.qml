import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// The processor column.
SelectionColumn {
    id: processors
    objectName: "processorList"
    title: qsTr("Processor Type")
    indexPath: "/SignalFlow/CurrentProcessorIndex"
    model: ProcessorsModel
    delegate: ProcessorTypeListViewDelegate {
        width: processors.list.width
        colorScheme: processors.colorScheme
    }
}

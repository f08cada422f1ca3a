import QtQuick 2.1
import QtQuick.Controls 1.0
import QtQuick.Layouts 1.0
import ControlLayer 1.0
import Orvex 1.0

// The category column.
SelectionColumn {
    id: categories
    objectName: "categoryList"
    title: qsTr("Block Category")
    indexPath: "/SignalFlow/CurrentCategoryIndex"
    model: CategoriesModel
    centreCurrentOnLoad: true
    delegate: CategoryListViewDelegate {
        width: categories.list.width
        colorScheme: categories.colorScheme
        column: categories
    }
}

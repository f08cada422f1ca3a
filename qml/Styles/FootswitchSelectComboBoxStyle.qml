import QtQuick 2.5
import KxQmlControls 1.0

// The footswitch choice of the assignment views: the plain combo box in the footswitch colour.
DefaultComboBoxStyle {
    highlightColor: "#8a5a10"
}

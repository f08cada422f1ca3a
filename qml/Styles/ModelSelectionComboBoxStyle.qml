import QtQuick 2.5
import KxQmlControls 1.0

// The model choice of the block inspector: the box on the inspector's background.
DefaultComboBoxStyle {
    backgroundColor: "#1a1a1a"
    fontPointSize: 11
}

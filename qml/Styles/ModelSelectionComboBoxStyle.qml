import QtQuick 2.5
import KxQmlControls 1.0

// The model choice of the block inspector.
KxComboBoxStyle {}

import QtQuick 2.5
import KxQmlControls 1.0

// The footswitch choice of the assignment views.
KxComboBoxStyle {}

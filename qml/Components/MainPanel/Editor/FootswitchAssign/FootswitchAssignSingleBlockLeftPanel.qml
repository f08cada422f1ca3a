import QtQuick 2.1
import "../ControllerAssign"

// The footswitch page's picture of the block: the controller page's panel.
ControllerAssignSingleBlockLeftPanel {}

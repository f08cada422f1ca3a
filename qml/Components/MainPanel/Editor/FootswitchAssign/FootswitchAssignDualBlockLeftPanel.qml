import QtQuick 2.1
import "../ControllerAssign"

// Both models of the block, shown checked: the switch turns the whole block on and off.
ControllerAssignDualBlockLeftPanel {
    bothChecked: true
}

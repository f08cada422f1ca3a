import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import "../../../../Styles"

// The hover controls of a block: its on/off switch and the button that removes it.
Item {
    id: panel

    property Item block: null
    // Not gated on being shown: the pointer leaves the block before it enters a button, and the
    // panel hidden in between must come back for the button the pointer is on.
    readonly property bool hovered: bypass.hovered || remove.hovered
    readonly property alias bypassCheckBox: bypass
    readonly property alias removeButton: remove

    KxCheckBox {
        id: bypass
        objectName: "bypassCheckBox"
        x: -6
        y: -6
        width: 16
        height: 16
        prop: panel.block ? panel.block.bypassProp : null
        visible: panel.block !== null && panel.block.model !== "QS2_Looper"
        style: BypassCheckBoxStyle {}
    }
    Button {
        id: remove
        objectName: "removeButton"
        x: panel.width - 12
        y: -6
        width: 18
        height: 18
        style: ImageButtonStyle {
            source: "qrc:/images/icon-failure.png"
        }
        onClicked: if (panel.block && panel.block.modelEditableProp) panel.block.modelEditableProp.string = ""
    }
}

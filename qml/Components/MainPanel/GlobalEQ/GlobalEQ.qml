import QtQuick 2.5
import QtQuick.Controls 1.2
import KxQmlControls 1.0
import ControlLayer 1.0
import "../../.."
import "../../../Styles"

// The global EQ view: the response plot, the header and one slider per value. The space bar
// switches the EQ on and off while this view is the main one.
FocusScope {
    id: page
    objectName: "globalEQView"

    property QtObject colorScheme: null
    readonly property QtObject colors: (colorScheme !== null ? colorScheme : fallbackScheme).globalEQ
    property QtObject mainViewProp: ControlLayer.getProperty("/View/MainViewIndex")
    property QtObject bypassProp: ControlLayer.getProperty("/GlobalEQ/Bypass")
    readonly property alias plot: plot
    readonly property alias sliderScroll: sliderScroll
    // A short window keeps this much of the plot and scrolls the sliders instead.
    readonly property int plotMinimumHeight: 120

    anchors.fill: parent
    onVisibleChanged: if (visible) forceActiveFocus()
    Component.onCompleted: if (visible) forceActiveFocus()

    ColorScheme { id: fallbackScheme }

    Shortcut {
        sequence: "space"
        context: Qt.ApplicationShortcut
        enabled: page.mainViewProp !== null && page.mainViewProp.value === 1
        onActivated: if (page.bypassProp) page.bypassProp.state = !page.bypassProp.state
    }

    Rectangle {
        anchors.fill: parent
        color: page.colors.backgroundColor
    }

    Column {
        anchors.fill: parent

        GlobalEQPlot {
            id: plot
            width: parent.width
            height: Math.max(page.plotMinimumHeight, parent.height - 1 - eqHeader.height - 1 - sliders.height)
            colors: page.colors
            focusTarget: page
        }
        Rectangle {
            width: parent.width
            height: 1
            color: page.colors.headerLabelColor
        }
        GlobalEQSlidersHeader {
            id: eqHeader
            width: parent.width
            colors: page.colors
        }
        Rectangle {
            width: parent.width
            height: 1
            color: page.colors.backgroundColor
        }
        ScrollView {
            id: sliderScroll
            objectName: "globalEQSliderScroll"
            width: parent.width
            height: parent.height - plot.height - 1 - eqHeader.height - 1
            horizontalScrollBarPolicy: Qt.ScrollBarAlwaysOff
            style: ModelSelectionScrollViewStyle {
                backgroundColor: page.colors.backgroundColor
            }

            Column {
                id: sliders
                objectName: "globalEQSliders"
                width: sliderScroll.viewport.width
                spacing: 1

                Repeater {
                    model: [
                        { name: "Level", group: "level", gain: false },
                        { name: "LowCut", group: "cut", gain: false },
                        { name: "LowFrequency", group: "low", gain: false },
                        { name: "LowQ", group: "low", gain: false },
                        { name: "LowGain", group: "low", gain: true },
                        { name: "MidFrequency", group: "mid", gain: false },
                        { name: "MidQ", group: "mid", gain: false },
                        { name: "MidGain", group: "mid", gain: true },
                        { name: "HighFrequency", group: "high", gain: false },
                        { name: "HighQ", group: "high", gain: false },
                        { name: "HighGain", group: "high", gain: true },
                        { name: "HighCut", group: "cut", gain: false }
                    ]
                    delegate: Rectangle {
                        readonly property QtObject bandColors: page.colors[modelData.group]
                        width: sliders.width
                        height: 30
                        color: page.colors.backgroundColor

                        Text {
                            anchors.left: parent.left
                            anchors.leftMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 120
                            text: slider.prop ? slider.prop.displayName : ""
                            color: page.colors.sliderLabelsColor
                        }
                        KxSlider {
                            id: slider
                            objectName: "globalEQSlider" + modelData.name
                            anchors.left: parent.left
                            anchors.leftMargin: 136
                            anchors.right: valueText.left
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            height: 30
                            showLabels: false
                            wheelEnabled: true
                            prop: ControlLayer.getProperty("/GlobalEQ/" + modelData.name)
                            style: modelData.gain ? bidirectional : oneSided
                            Component {
                                id: oneSided
                                OrvexEQSliderStyle {
                                    grooveColor: bandColors.grooveColor
                                    grooveFilledColor: bandColors.grooveFilledColor
                                    handleColor: bandColors.handleColor
                                }
                            }
                            Component {
                                id: bidirectional
                                OrvexEQBidirectionalSliderStyle {
                                    grooveColor: bandColors.grooveColor
                                    grooveFilledColor: bandColors.grooveFilledColor
                                    handleColor: bandColors.handleColor
                                }
                            }
                        }
                        Text {
                            id: valueText
                            anchors.right: parent.right
                            anchors.rightMargin: 8
                            anchors.verticalCenter: parent.verticalCenter
                            width: 80
                            horizontalAlignment: Text.AlignRight
                            text: slider.prop ? slider.prop.displayValue : ""
                            color: page.colors.textColor
                        }
                    }
                }
            }
        }
    }
}

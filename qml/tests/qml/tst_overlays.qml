import QtQuick 2.3
import QtTest 1.1
import KxQmlControls 1.0
import "../../Overlays"

Item {
    id: root
    width: 400
    height: 300

    Component { id: stateProp; StateProp {} }
    Component { id: realProp; RealProp {} }
    Component { id: indicator; KxProgressIndicator {} }
    Component { id: closeGuard; CloseGuard {} }
    Component {
        id: scene
        Item {
            anchors.fill: parent
            property alias overlay: overlay
            property int clicks: 0
            property int wheels: 0
            MouseArea {
                id: below
                anchors.fill: parent
                hoverEnabled: true
                onClicked: parent.clicks++
                onWheel: parent.wheels++
            }
            InputBlockingOverlay { id: overlay; animated: false }
        }
    }

    TestCase {
        name: "Overlays"
        when: windowShown

        function test_overlay_swallows_input_and_shows_the_reason() {
            var s = createTemporaryObject(scene, root)
            mouseClick(s, 50, 50)
            compare(s.clicks, 1)
            s.overlay.reason = "The unit is busy"
            s.overlay.active = true
            verify(s.overlay.visible)
            compare(s.overlay.reasonText, "The unit is busy")
            mouseClick(s, 50, 50)
            mouseClick(s, 60, 60, Qt.RightButton)
            mouseWheel(s, 50, 50, 0, 120)
            mouseDoubleClickSequence(s, 70, 70)
            compare(s.clicks, 1)
            compare(s.wheels, 0)
            s.overlay.active = false
            verify(!s.overlay.visible)
            mouseClick(s, 50, 50)
            compare(s.clicks, 2)
        }

        function test_overlay_takes_input_as_soon_as_it_is_asked_for() {
            var s = createTemporaryObject(scene, root)
            s.overlay.animated = true
            s.overlay.active = true
            // Still fading in, yet already in the way.
            verify(s.overlay.visible)
            mouseClick(s, 50, 50)
            compare(s.clicks, 0)
            verify(!findChild(s.overlay, "reason").visible)
        }

        function test_close_guard_data() {
            return [
                { tag: "idle", library: false, ir: false, allowed: true, blinkLibrary: false, blinkIR: false },
                { tag: "library busy", library: true, ir: false, allowed: false, blinkLibrary: true, blinkIR: false },
                { tag: "impulses busy", library: false, ir: true, allowed: false, blinkLibrary: false, blinkIR: true },
                { tag: "both busy", library: true, ir: true, allowed: false, blinkLibrary: true, blinkIR: false }
            ]
        }

        function test_close_guard(data) {
            var library = createTemporaryObject(stateProp, root, { "state": data.library })
            var ir = createTemporaryObject(stateProp, root, { "state": data.ir })
            var libraryIndicator = createTemporaryObject(indicator, root, { "progressProp": createTemporaryObject(realProp, root), "runningProp": library })
            var irIndicator = createTemporaryObject(indicator, root, { "progressProp": createTemporaryObject(realProp, root), "runningProp": ir })
            var guard = createTemporaryObject(closeGuard, root, { "libraryRunningProp": library, "irRunningProp": ir,
                                                                 "libraryIndicator": libraryIndicator, "irIndicator": irIndicator })
            compare(guard.allowClose(), data.allowed)
            compare(libraryIndicator.blinking, data.blinkLibrary)
            compare(irIndicator.blinking, data.blinkIR)
        }
    }
}

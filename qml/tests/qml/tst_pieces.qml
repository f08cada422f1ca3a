import QtQuick 2.3
import QtTest 1.1
import "../.."
import "../../Controls"
import "../../FocusScopeHighlight"

Item {
    id: root
    width: 400
    height: 200

    Component { id: stateProp; StateProp {} }
    Component { id: stringProp; StringProp {} }
    Component { id: labelControl; FootswitchLabelControl { width: 300 } }
    Component { id: colorScheme; ColorScheme {} }
    Component {
        id: highlighted
        FocusScope {
            width: 50
            height: 50
            activeFocusOnTab: true
            FocusScopeHighlightFill { objectName: "highlight" }
        }
    }

    TestCase {
        name: "OrvexQmlPieces"
        when: windowShown

        function makeLabel(label, defaultLabel, removable) {
            var custom = createTemporaryObject(stringProp, root, { "string": label })
            var fallback = createTemporaryObject(stringProp, root, { "string": defaultLabel })
            var remove = createTemporaryObject(stateProp, root, { "enabled": removable })
            return createTemporaryObject(labelControl, root,
                                         { "customLabelProp": custom, "defaultLabelProp": fallback, "removeActionProp": remove })
        }

        function test_label_starts_from_the_default_label() {
            var control = makeLabel("", "FS 3", false)
            var field = findChild(control, "labelField")
            compare(field.placeholderText, "FS 3")
            field.forceActiveFocus()
            compare(field.text, "FS 3")
            compare(field.selectedText, "FS 3")
            // Taken over unchanged, it is no custom label.
            keyClick(Qt.Key_Return)
            compare(control.customLabelProp.string, "")
            field.forceActiveFocus()
            keyClick(Qt.Key_A)
            keyClick(Qt.Key_Return)
            compare(control.customLabelProp.string, "a")
        }

        function test_label_with_something_to_remove_has_no_placeholder() {
            var control = makeLabel("Solo", "FS 3", true)
            var field = findChild(control, "labelField")
            compare(field.placeholderText, "")
            compare(field.text, "Solo")
            field.forceActiveFocus()
            compare(field.selectedText, "Solo")
            mouseClick(findChild(control, "removeButton"))
            compare(control.removeActionProp.writes, [true, false])
        }

        function test_label_characters_are_limited() {
            var control = makeLabel("", "", true)
            var field = findChild(control, "labelField")
            field.forceActiveFocus()
            var typed = "Ab1 @.-_+=!#$&()?:'\",%*;[]"
            for (var i = 0; i < typed.length; ++i)
                keyClick(typed[i])
            keyClick(Qt.Key_Return)
            compare(control.customLabelProp.string, "Ab1 @.-_+=!#$&()?:'\",")
        }

        function test_label_field_follows_its_property_enabled() {
            var control = makeLabel("x", "", true)
            var field = findChild(control, "labelField")
            verify(field.enabled)
            control.customLabelProp.enabled = false
            verify(!field.enabled)
        }

        function test_colour_scheme_categories() {
            var scheme = createTemporaryObject(colorScheme, root)
            compare(String(scheme.categoryColor("Delay")), "#00CC00")
            compare(String(scheme.categoryColor("Cab")), "#DD1111")
            compare(String(scheme.categoryColor("Unknown")), "#808080")
            verify(Qt.colorEqual(scheme.applicationWindow.backgroundColor, "#0D0D0D"), String(scheme.applicationWindow.backgroundColor))
            verify(Qt.colorEqual(scheme.navigationPanel.presets.accentColor, "#865B22"), String(scheme.navigationPanel.presets.accentColor))
            verify(Qt.colorEqual(scheme.navigationPanel.impulses.accentColor, "#80134D"), String(scheme.navigationPanel.impulses.accentColor))
            verify(Qt.colorEqual(scheme.focusHighlightColor, "#00aaff"), String(scheme.focusHighlightColor))
        }

        function test_focus_highlight_shows_with_the_focus() {
            var scope = createTemporaryObject(highlighted, root)
            var highlight = findChild(scope, "highlight")
            verify(!highlight.visible)
            scope.forceActiveFocus()
            verify(highlight.visible)
            compare(highlight.border.width, 2)
            root.forceActiveFocus()
            verify(!highlight.visible)
        }
    }
}

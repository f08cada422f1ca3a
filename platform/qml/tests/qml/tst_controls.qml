import QtQuick 2.3
import QtTest 1.1
import KxQmlControls 1.0

Item {
    id: root
    width: 600
    height: 400

    Component { id: realProp; RealProp {} }
    Component { id: intProp; IntProp {} }
    Component { id: stateProp; StateProp {} }
    Component { id: stringProp; StringProp {} }
    Component { id: bitsetProp; BitsetProp {} }

    Component { id: slider; KxSlider { width: 200 } }
    Component { id: discreteSlider; KxDiscreteSlider { width: 200 } }
    Component { id: knob; KxKnob {} }
    Component { id: checkBox; KxCheckBox {} }
    Component { id: switcher; KxSwitcher { width: 200 } }
    Component { id: button; KxButton { text: "Go" } }
    Component { id: twoStateButton; KxTwoStateButton { text: "Toggle" } }
    Component { id: comboBox; KxComboBox { width: 200 } }
    Component { id: renameableComboBox; KxRenameableComboBox { width: 200 } }
    Component { id: textField; KxTextField { width: 200 } }
    Component { id: floatTextField; KxFloatTextField { width: 200 } }
    Component { id: progressIndicator; KxProgressIndicator {} }
    Component { id: listModel; ListModel {} }

    ListModel {
        id: fourRows
        ListElement { display: "Alpha" }
        ListElement { display: "Beta" }
        ListElement { display: "Gamma" }
        ListElement { display: "Delta" }
    }

    TestCase {
        id: testCase
        name: "KxQmlControls"
        when: windowShown

        function make(component, properties) {
            var item = createTemporaryObject(component, root, properties)
            verify(item !== null, "element created")
            return item
        }

        function makeSlider(properties) {
            var prop = make(realProp, properties || {})
            return make(slider, { "prop": prop })
        }

        function test_slider_shows_name_and_value() {
            var control = makeSlider({ "displayName": "Drive" })
            control.prop.normalizedValue = 0.25
            compare(findChild(control, "displayName").text, "Drive")
            compare(findChild(control, "displayValue").text, "value 0.25")
        }

        function test_slider_drag_writes_while_acting() {
            var control = makeSlider()
            var groove = findChild(control, "slider")
            mousePress(groove, 5, groove.height / 2)
            mouseMove(groove, 60, groove.height / 2)
            mouseMove(groove, groove.width * 0.75, groove.height / 2)
            mouseRelease(groove, groove.width * 0.75, groove.height / 2)
            compare(control.prop.actingLog, [true, false])
            verify(control.prop.writes.length > 0)
            for (var i = 0; i < control.prop.writes.length; ++i)
                verify(control.prop.writes[i].acting, "write " + i + " made while acting")
            verify(control.prop.normalizedValue > 0.6 && control.prop.normalizedValue < 0.9, control.prop.normalizedValue)
            // The handle follows the property again once released.
            control.prop.normalizedValue = 0.1
            compare(groove.value, 0.1)
        }

        function test_slider_drag_lands_on_steps_of_a_discrete_property() {
            var control = makeSlider({ "minimum": 20, "maximum": 20000 })
            control.stepSize = 100
            var groove = findChild(control, "slider")
            mousePress(groove, groove.width / 3, groove.height / 2)
            mouseMove(groove, groove.width / 2 + 3, groove.height / 2)
            mouseRelease(groove, groove.width / 2 + 3, groove.height / 2)
            compare(control.prop.value % 100, 0)
            compare(control.prop.actingLog, [true, false])
        }

        function test_slider_keys_and_wheel_data() {
            return [
                { tag: "continuous right", step: 0.01, inc: 10, dec: 1, start: 0.5, input: "right", nv: 0.6 },
                { tag: "continuous left", step: 0.01, inc: 10, dec: 1, start: 0.5, input: "left", nv: 0.49 },
                { tag: "continuous up at the end", step: 0.01, inc: 1, dec: 1, start: 0.995, input: "up", nv: 1 },
                { tag: "continuous wheel down", step: 0.01, inc: 1, dec: 5, start: 0.5, input: "wheelDown", nv: 0.45 },
                { tag: "stepped right x10", step: 100, inc: 10, dec: 1, start: 1000, input: "right", value: 2000 },
                { tag: "stepped down x1", step: 100, inc: 10, dec: 1, start: 1000, input: "down", value: 900 },
                { tag: "stepped wheel up x10", step: 100, inc: 10, dec: 1, start: 1000, input: "wheelUp", value: 2000 },
                { tag: "stepped left at the minimum", step: 100, inc: 1, dec: 10, start: 500, input: "left", value: 20 }
            ]
        }

        function test_slider_keys_and_wheel(data) {
            var control = makeSlider(data.value !== undefined ? { "minimum": 20, "maximum": 20000 } : {})
            control.stepSize = data.step
            control.increaseMultiplier = data.inc
            control.decreaseMultiplier = data.dec
            if (data.value !== undefined)
                control.prop.value = data.start
            else
                control.prop.normalizedValue = data.start
            control.forceActiveFocus()
            if (data.input === "right")
                keyClick(Qt.Key_Right)
            else if (data.input === "left")
                keyClick(Qt.Key_Left)
            else if (data.input === "up")
                keyClick(Qt.Key_Up)
            else if (data.input === "down")
                keyClick(Qt.Key_Down)
            else
                mouseWheel(control, 20, 30, 0, data.input === "wheelUp" ? 120 : -120)
            if (data.value !== undefined)
                fuzzyCompare(control.prop.value, data.value, 1e-6)
            else
                fuzzyCompare(control.prop.normalizedValue, data.nv, 1e-6)
        }

        function test_slider_wheel_can_be_turned_off() {
            var control = makeSlider()
            control.wheelEnabled = false
            control.prop.normalizedValue = 0.5
            mouseWheel(control, 20, 30, 0, 120)
            compare(control.prop.normalizedValue, 0.5)
        }

        function test_disabled_property_disables_the_control_data() {
            return [
                { tag: "KxSlider", component: slider, prop: realProp },
                { tag: "KxDiscreteSlider", component: discreteSlider, prop: intProp },
                { tag: "KxKnob", component: knob, prop: realProp },
                { tag: "KxCheckBox", component: checkBox, prop: stateProp },
                { tag: "KxSwitcher", component: switcher, prop: intProp },
                { tag: "KxButton", component: button, prop: stateProp },
                { tag: "KxTwoStateButton", component: twoStateButton, prop: stateProp },
                { tag: "KxComboBox", component: comboBox, prop: intProp },
                { tag: "KxRenameableComboBox", component: renameableComboBox, prop: intProp },
                { tag: "KxTextField", component: textField, prop: stringProp },
                { tag: "KxFloatTextField", component: floatTextField, prop: realProp }
            ]
        }

        function test_disabled_property_disables_the_control(data) {
            var prop = make(data.prop)
            var control = make(data.component, { "prop": prop })
            verify(control.enabled)
            prop.enabled = false
            verify(!control.enabled)
            // Input reaches nothing: the property keeps its value.
            var before = JSON.stringify(prop)
            mouseClick(control, 10, control.height / 2)
            control.forceActiveFocus()
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Space)
            compare(JSON.stringify(prop), before)
            prop.enabled = true
            verify(control.enabled)
        }

        function test_assigned_marker_follows_flag_bit_0_data() {
            return [
                { tag: "KxSlider", component: slider, prop: realProp },
                { tag: "KxDiscreteSlider", component: discreteSlider, prop: intProp },
                { tag: "KxKnob", component: knob, prop: realProp }
            ]
        }

        function test_assigned_marker_follows_flag_bit_0(data) {
            var prop = make(data.prop)
            var control = make(data.component, { "prop": prop })
            var marker = findChild(control, "assignedMarker")
            verify(!marker.visible)
            prop.flags = 1
            verify(marker.visible)
            prop.flags = 2
            verify(!marker.visible)
            prop.flags = 3
            verify(marker.visible)
        }

        function test_discrete_slider_steps_and_names() {
            var prop = make(intProp, { "minimum": 1, "maximum": 4, "value": 1 })
            var control = make(discreteSlider, { "prop": prop })
            compare(findChild(control, "displayValue").text, "One")
            control.forceActiveFocus()
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(prop.value, 3)
            compare(findChild(control, "displayValue").text, "Three")
            keyClick(Qt.Key_Right)
            keyClick(Qt.Key_Right)
            compare(prop.value, 4)
            var groove = findChild(control, "slider")
            mousePress(groove, 2, groove.height / 2)
            mouseRelease(groove, 2, groove.height / 2)
            compare(prop.value, 1)
        }

        function test_knob_drag_sets_acting_and_writes() {
            var prop = make(realProp)
            var control = make(knob, { "prop": prop })
            prop.normalizedValue = 0.2
            mousePress(control, 20, 40)
            mouseMove(control, 20, 20)
            mouseMove(control, 20, 0)
            mouseRelease(control, 20, 0)
            compare(prop.actingLog, [true, false])
            fuzzyCompare(prop.normalizedValue, 0.4, 1e-6)
            for (var i = 0; i < prop.writes.length - 1; ++i)
                if (prop.writes[i].value !== 0.2)
                    verify(prop.writes[i].acting)
            mouseWheel(control, 20, 20, 0, 120)
            fuzzyCompare(prop.normalizedValue, 0.41, 1e-6)
        }

        function test_check_box_and_two_state_button_write_the_state_data() {
            return [ { tag: "KxCheckBox", component: checkBox }, { tag: "KxTwoStateButton", component: twoStateButton } ]
        }

        function test_check_box_and_two_state_button_write_the_state(data) {
            var prop = make(stateProp)
            var control = make(data.component, { "prop": prop })
            mouseClick(control)
            compare(prop.writes, [true])
            verify(control.checked)
            prop.state = false
            verify(!control.checked)
            mouseClick(control)
            verify(prop.state)
        }

        function test_button_pulses_its_property() {
            var prop = make(stateProp)
            var control = make(button, { "prop": prop })
            mouseClick(control)
            mouseClick(control)
            compare(prop.writes, [true, false, true, false])
        }

        function test_switcher_selects_segments() {
            var prop = make(intProp)
            var control = make(switcher, { "prop": prop })
            mouseClick(findChild(control, "segment2"))
            compare(prop.value, 2)
            control.forceActiveFocus()
            keyClick(Qt.Key_Left)
            compare(prop.value, 1)
            var onOff = make(stateProp)
            var two = make(switcher, { "prop": onOff })
            mouseClick(findChild(two, "segment1"))
            verify(onOff.state)
        }

        function test_combo_box_skips_unavailable_entries() {
            var prop = make(intProp)
            var available = make(bitsetProp, { "bitset": [true, false, false] })
            var control = make(comboBox, { "prop": prop, "model": fourRows, "availableEntriesProp": available })
            compare(control.currentText, "Alpha")
            control.forceActiveFocus()
            keyClick(Qt.Key_Down)
            // Entries 1 and 2 are off; entry 3 lies beyond the bitset and stays available.
            compare(prop.value, 3)
            compare(control.currentText, "Delta")
            keyClick(Qt.Key_Up)
            compare(prop.value, 0)
            mouseClick(findChild(control, "boxArea"))
            verify(control.popupVisible)
            var list = findChild(control, "list")
            // The open list lays out its rows on the next polish.
            tryVerify(function () { return list.itemAtIndex(2) !== null })
            mouseClick(list.itemAtIndex(1))
            compare(prop.value, 0)
            verify(control.popupVisible)
            available.bitset = [true, true]
            mouseClick(list.itemAtIndex(2))
            compare(prop.value, 2)
            verify(!control.popupVisible)
            compare(prop.writes, [3, 0, 2])
        }

        function test_combo_box_makes_its_rows_only_while_open() {
            var rows = make(listModel)
            for (var i = 0; i < 3; ++i)
                rows.append({ "display": "Row " + i })
            var prop = make(intProp, { "value": 1 })
            var control = make(comboBox, { "prop": prop, "model": rows })
            var list = findChild(control, "list")
            compare(control.count, 3)
            compare(control.currentText, "Row 1")
            compare(list.count, 0)
            verify(findChild(control, "entry0") === null)
            // Rows change while it is closed: the box follows them and still makes none.
            rows.append({ "display": "Row 3" })
            rows.remove(0)
            compare(control.count, 3)
            compare(control.currentText, "Row 2")
            control.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(prop.value, 2)
            compare(control.currentText, "Row 3")
            keyClick(Qt.Key_Down)
            compare(prop.value, 2)
            compare(list.count, 0)
            mouseClick(findChild(control, "boxArea"))
            verify(control.popupVisible)
            tryVerify(function () { return list.itemAtIndex(2) !== null })
            compare(list.itemAtIndex(2).text, "Row 3")
            compare(findChild(control, "popup").height, 3 * 24)
            control.close()
            compare(list.count, 0)
            verify(findChild(control, "entry0") === null)
        }

        function test_combo_box_follows_an_offset_property_and_array_rows() {
            var prop = make(intProp, { "minimum": 5, "maximum": 7, "value": 6 })
            var control = make(comboBox, { "prop": prop, "model": ["x", "y", "z"] })
            compare(control.currentIndex, 1)
            compare(control.currentText, "y")
            control.forceActiveFocus()
            keyClick(Qt.Key_Down)
            keyClick(Qt.Key_Down)
            compare(prop.value, 7)
        }

        function test_combo_box_with_the_value_as_row_and_its_own_row_tests() {
            // A value of -1 is no row; the row is the value itself, not the value less -1.
            var prop = make(intProp, { "minimum": -1, "maximum": 3, "value": -1 })
            var refused = [1]
            var chosen = []
            var control = make(comboBox, { "prop": prop, "model": fourRows, "valueIsRow": true,
                                           "entryEnabled": function (row) { return refused.indexOf(row) < 0 },
                                           "entryHeight": function (row) { return row === 3 ? 0 : 24 } })
            control.activated.connect(function (row) { chosen.push(row) })
            compare(control.currentIndex, -1)
            compare(control.currentText, "")
            verify(control.select(0))
            compare(prop.value, 0)
            compare(control.currentText, "Alpha")
            verify(!control.select(1))
            compare(prop.value, 0)
            control.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(prop.value, 2)
            compare(chosen, [0, 2])
            mouseClick(findChild(control, "boxArea"))
            var list = findChild(control, "list")
            tryVerify(function () { return list.itemAtIndex(3) !== null })
            compare(list.itemAtIndex(3).height, 0)
            verify(!list.itemAtIndex(3).visible)
            compare(list.itemAtIndex(2).height, 24)
            compare(findChild(control, "popup").height, 3 * 24)
        }

        function test_renameable_combo_box_writes_the_new_name() {
            var prop = make(intProp, { "value": 1 })
            var name = make(stringProp)
            var control = make(renameableComboBox, { "prop": prop, "model": fourRows, "renameProp": name })
            mouseDoubleClickSequence(control, 20, control.height / 2)
            verify(control.renaming)
            var field = findChild(control, "renameField")
            compare(field.text, "Beta")
            keyClick(Qt.Key_A, Qt.ControlModifier)
            keyClick(Qt.Key_N)
            keyClick(Qt.Key_E)
            keyClick(Qt.Key_W)
            keyClick(Qt.Key_Return)
            verify(!control.renaming)
            compare(name.string, "new")
            var writesAfterRename = name.writes
            // Escape leaves the name as it was.
            control.startRenaming()
            verify(control.renaming)
            keyClick(Qt.Key_X)
            keyClick(Qt.Key_Escape)
            verify(!control.renaming)
            compare(name.string, "new")
            compare(name.writes, writesAfterRename)
        }

        function test_renaming_needs_an_enabled_rename_property() {
            var prop = make(intProp)
            var name = make(stringProp, { "enabled": false })
            var control = make(renameableComboBox, { "prop": prop, "model": fourRows, "renameProp": name })
            control.startRenaming()
            verify(!control.renaming)
            var noDoubleClick = make(renameableComboBox, { "prop": prop, "model": fourRows, "renameProp": make(stringProp),
                                                           "renameByDoubleClick": false })
            mouseDoubleClickSequence(noDoubleClick, 20, noDoubleClick.height / 2)
            verify(!noDoubleClick.renaming)
        }

        function test_text_field_is_a_real_text_input() {
            var prop = make(stringProp, { "string": "ab" })
            var control = make(textField, { "prop": prop })
            control.forceActiveFocus()
            control.cursorPosition = control.text.length
            var writesBefore = prop.writes
            keyClick(Qt.Key_C)
            keyClick(Qt.Key_Space)
            keyClick(Qt.Key_M)
            keyClick(Qt.Key_Backspace)
            compare(control.text, "abc ")
            compare(prop.writes, writesBefore)
            keyClick(Qt.Key_Return)
            compare(prop.string, "abc ")
            prop.string = "other"
            compare(control.text, "other")
        }

        function test_text_field_writes_before_its_accepted_handlers_and_echoes_as_asked() {
            var prop = make(stringProp)
            var control = make(textField, { "prop": prop, "echoMode": TextInput.Password })
            var seen = []
            control.accepted.connect(function () { seen.push(prop.string) })
            control.forceActiveFocus()
            keyClick(Qt.Key_P)
            keyClick(Qt.Key_W)
            compare(prop.string, "")
            keyClick(Qt.Key_Return)
            compare(seen, ["pw"])
            compare(control.text, "pw")
            compare(control.displayText, "\u25cf\u25cf")
        }

        function test_busy_indicator_and_progress_bar_styles() {
            var busy = Qt.createQmlObject("import KxQmlControls 1.0; KxBusyIndicator { running: false }", root)
            verify(!busy.running)
            busy.running = true
            verify(busy.running)
            busy.destroy()
            var bar = Qt.createQmlObject("import QtQuick.Controls 1.2; import KxQmlControls 1.0; "
                                         + "ProgressBar { width: 100; value: 0.5; style: DefaultProgressBarStyle {} }", root)
            verify(bar !== null)
            compare(bar.value, 0.5)
            bar.destroy()
        }

        function test_text_field_enabled_by_double_click() {
            var prop = make(stringProp, { "string": "name" })
            var control = make(textField, { "prop": prop, "enableByDoubleClick": true })
            control.forceActiveFocus()
            keyClick(Qt.Key_X)
            compare(control.text, "name")
            mouseDoubleClickSequence(control, 10, control.height / 2)
            keyClick(Qt.Key_Z)
            keyClick(Qt.Key_Return)
            compare(prop.string, "z")
            verify(control.readOnly)
        }

        function test_float_text_field_data() {
            return [
                { tag: "a number", typed: "12.5", value: 12.5 },
                { tag: "not a number", typed: "abc", value: 3 },
                { tag: "outside the range", typed: "250", value: 3 }
            ]
        }

        function test_float_text_field(data) {
            var prop = make(realProp, { "minimum": 0, "maximum": 100 })
            prop.value = 3
            var control = make(floatTextField, { "prop": prop, "decimals": 1 })
            compare(control.text, "3.0")
            control.forceActiveFocus()
            control.selectAll()
            for (var i = 0; i < data.typed.length; ++i)
                keyClick(data.typed[i])
            keyClick(Qt.Key_Return)
            fuzzyCompare(prop.value, data.value, 1e-9)
            compare(control.text, Number(data.value).toFixed(1))
        }

        function test_progress_indicator_shows_name_and_value_while_running() {
            var progress = make(realProp, { "displayName": "Importing setlist" })
            progress.displayValue = "42 %"
            var running = make(stateProp)
            var control = make(progressIndicator, { "progressProp": progress, "runningProp": running })
            verify(!control.visible)
            running.state = true
            verify(control.visible)
            compare(findChild(control, "label").text, "Importing setlist: 42 %")
            verify(!control.blinking)
            control.blink()
            verify(control.blinking)
            running.state = false
            verify(!control.visible)
        }

        function test_styles_load() {
            var styles = ["OrvexDiscreteSliderStyle", "OrvexEQSliderStyle", "OrvexEQBidirectionalSliderStyle"]
            for (var i = 0; i < styles.length; ++i) {
                var item = Qt.createQmlObject("import KxQmlControls 1.0; KxSlider { style: " + styles[i] + " {} }", root)
                verify(item !== null, styles[i])
                item.destroy()
            }
            var others = ["KxCheckBox { style: BypassCheckBoxStyle {} }", "KxSwitcher { style: DefaultOrvexSwitcherStyle {} }",
                          "KxComboBox { style: DefaultComboBoxStyle {} }", "KxFocusScope { style: Rectangle { color: \"transparent\" } }"]
            for (var j = 0; j < others.length; ++j) {
                var other = Qt.createQmlObject("import QtQuick 2.3; import KxQmlControls 1.0; " + others[j], root)
                verify(other !== null, others[j])
                other.destroy()
            }
        }
    }
}

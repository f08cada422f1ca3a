import QtQuick 2.5
import QtQuick.Controls 1.2
import QtTest 1.2
import "../../Styles"

// Every shared style takes its control: the style loads and the control draws with it.
Item {
    id: page
    width: 400
    height: 300

    Component { id: button; Button { text: "Save" } }
    Component { id: checkBox; CheckBox { text: "On" } }
    Component { id: radioButton; RadioButton { text: "One" } }
    Component { id: tabView; TabView { Tab { title: "EDITOR" } Tab { title: "GLOBAL EQ" } } }
    Component { id: scrollView; ScrollView { Item { width: 800; height: 800 } } }
    Component { id: tableView; TableView { TableViewColumn { role: "name" } model: 3 } }

    Component { id: orvexButtonStyle; OrvexButtonStyle {} }
    Component { id: defaultOrvexButtonStyle; DefaultOrvexButtonStyle {} }
    Component { id: contextButtonStyle; ContextButtonStyle {} }
    Component { id: defaultTwoStateButtonStyle; DefaultTwoStateButtonStyle {} }
    Component { id: imageButtonStyle; ImageButtonStyle {} }
    Component { id: listViewHeaderStyle; ListViewHeaderStyle {} }
    Component { id: mainPanelTabButtonStyle; MainPanelTabButtonStyle {} }
    Component { id: modelSelectionCloseButtonStyle; ModelSelectionCloseButtonStyle {} }
    Component { id: presetPanelButtonStyle; PresetPanelButtonStyle {} }
    Component { id: presetsImpulsesTabButtonStyle; PresetsImpulsesTabButtonStyle {} }
    Component { id: savePresetButtonStyle; SavePresetButtonStyle {} }
    Component { id: snapshotMenuButtonStyle; SnapshotMenuButtonStyle {} }
    Component { id: tapButtonStyle; TapButtonStyle {} }
    Component { id: blockInspectorCategoryButtonStyle; BlockInspectorCategoryButtonStyle { selected: true } }
    Component { id: orvexRoundedButtonStyle; OrvexRoundedButtonStyle {} }
    Component { id: defaultCheckBoxButtonStyle; DefaultCheckBoxButtonStyle {} }
    Component { id: footswitchCheckBoxButtonStyle; FootswitchCheckBoxButtonStyle {} }
    Component { id: orvexTitledOnOffCheckBoxButtonStyle; OrvexTitledOnOffCheckBoxButtonStyle {} }
    Component { id: orvexRadioButtonStyle; OrvexRadioButtonStyle {} }
    Component { id: editorTabViewStyle; EditorTabViewStyle {} }
    Component { id: mainPanelTabViewStyle; MainPanelTabViewStyle {} }
    Component { id: editorGlobalEQTabViewStyle; EditorGlobalEQTabViewStyle {} }
    Component { id: presetsImpulsesTabViewStyle; PresetsImpulsesTabViewStyle {} }
    Component { id: presetsImpulsesScrollViewStyle; PresetsImpulsesScrollViewStyle {} }
    Component { id: modelSelectionScrollViewStyle; ModelSelectionScrollViewStyle {} }
    Component { id: irFilesViewStyle; IRFilesViewStyle {} }

    TestCase {
        name: "Styles"
        when: windowShown

        function test_eachStyleDrawsItsControl_data() {
            return [
                { tag: "OrvexButtonStyle", control: button, style: orvexButtonStyle },
                { tag: "DefaultOrvexButtonStyle", control: button, style: defaultOrvexButtonStyle },
                { tag: "ContextButtonStyle", control: button, style: contextButtonStyle },
                { tag: "DefaultTwoStateButtonStyle", control: button, style: defaultTwoStateButtonStyle },
                { tag: "ImageButtonStyle", control: button, style: imageButtonStyle },
                { tag: "ListViewHeaderStyle", control: button, style: listViewHeaderStyle },
                { tag: "MainPanelTabButtonStyle", control: button, style: mainPanelTabButtonStyle },
                { tag: "ModelSelectionCloseButtonStyle", control: button, style: modelSelectionCloseButtonStyle },
                { tag: "PresetPanelButtonStyle", control: button, style: presetPanelButtonStyle },
                { tag: "PresetsImpulsesTabButtonStyle", control: button, style: presetsImpulsesTabButtonStyle },
                { tag: "SavePresetButtonStyle", control: button, style: savePresetButtonStyle },
                { tag: "SnapshotMenuButtonStyle", control: button, style: snapshotMenuButtonStyle },
                { tag: "TapButtonStyle", control: button, style: tapButtonStyle },
                { tag: "BlockInspectorCategoryButtonStyle", control: button, style: blockInspectorCategoryButtonStyle },
                { tag: "OrvexRoundedButtonStyle", control: button, style: orvexRoundedButtonStyle },
                { tag: "DefaultCheckBoxButtonStyle", control: checkBox, style: defaultCheckBoxButtonStyle },
                { tag: "FootswitchCheckBoxButtonStyle", control: checkBox, style: footswitchCheckBoxButtonStyle },
                { tag: "OrvexTitledOnOffCheckBoxButtonStyle", control: checkBox, style: orvexTitledOnOffCheckBoxButtonStyle },
                { tag: "OrvexRadioButtonStyle", control: radioButton, style: orvexRadioButtonStyle },
                { tag: "EditorTabViewStyle", control: tabView, style: editorTabViewStyle },
                { tag: "MainPanelTabViewStyle", control: tabView, style: mainPanelTabViewStyle },
                { tag: "EditorGlobalEQTabViewStyle", control: tabView, style: editorGlobalEQTabViewStyle },
                { tag: "PresetsImpulsesTabViewStyle", control: tabView, style: presetsImpulsesTabViewStyle },
                { tag: "PresetsImpulsesScrollViewStyle", control: scrollView, style: presetsImpulsesScrollViewStyle },
                { tag: "ModelSelectionScrollViewStyle", control: scrollView, style: modelSelectionScrollViewStyle },
                { tag: "IRFilesViewStyle", control: tableView, style: irFilesViewStyle },
            ]
        }
        function test_eachStyleDrawsItsControl(data) {
            var control = data.control.createObject(page, { width: 300, height: 200 })
            verify(control !== null)
            control.style = data.style
            waitForRendering(control)
            verify(control.__style !== null, data.tag)
            verify(control.__panel !== null, data.tag)
            control.destroy()
        }
    }
}

import QtQuick 2.15
import QtTest 1.15
import ControlLayer 1.0

Item {
    id: root
    width: 200
    height: 200

    property QObjProperty prop: ControlLayer.getProperty("/Library/SetlistNames")

    ListView {
        id: view
        width: 200
        height: 200
        model: QObjPropertyModel {
            id: names
            prop: root.prop
        }
        delegate: Text {
            text: display
        }
    }

    TestCase {
        name: "ControlLayer"
        when: windowShown

        function texts() {
            var shown = []
            for (var i = 0; i < view.count; ++i) {
                shown.push(names.get(i).display)
            }
            return shown
        }

        function test_propertyTypedDeclaration() {
            verify(root.prop !== null)
            compare(root.prop.objectName, "SetlistNames")
            verify(root.prop.enabled)
            compare(ControlLayer.getProperty("/Library/Missing"), null)
        }

        function test_listViewFollowsRows() {
            tryCompare(view, "count", 2)
            compare(texts(), ["One", "Two"])
            root.prop.stringList = ["One", "Two", "Three"]
            compare(view.count, 3)
            compare(texts(), ["One", "Two", "Three"])
            root.prop.stringList = ["Solo"]
            compare(view.count, 1)
            compare(texts(), ["Solo"])
            compare(Object.keys(names.get(-1)).length, 0)
            root.prop.stringList = ["One", "Two"]
        }

        function test_propertiesAreCreatable() {
            var made = Qt.createQmlObject("import ControlLayer 1.0; QIntProperty { value: 3 }", root)
            verify(made !== null)
            compare(made.value, 3)
            compare(made.string, "3")
            made.destroy()
        }

        function test_controllerIsNotCreatable() {
            var reason = ""
            try {
                Qt.createQmlObject("import ControlLayer 1.0; Controller {}", root)
            } catch (error) {
                reason = error.qmlErrors ? error.qmlErrors[0].message : String(error)
            }
            verify(reason.indexOf("Do not create from Qml") >= 0, reason)
        }
    }
}

import QtQuick 2.1
import QtTest 1.0

// The chooser's columns as list views: names shown and pictures loaded from the resources.
Item {
    width: 600
    height: 800

    Component {
        id: row
        Item {
            property alias picture: picture
            property alias label: label
            width: 300
            height: 24
            Image {
                id: picture
                source: "qrc:/images/" + (typeof imageFileName !== "undefined" ? imageFileName
                                                                                 : "models/" + displayImage)
            }
            Text {
                id: label
                x: 100
                text: typeof name !== "undefined" && typeof displayName === "undefined" ? name : displayName
            }
        }
    }

    ListView {
        id: categories
        width: 300
        height: 600
        model: CategoriesModel
        delegate: row
    }

    ListView {
        id: processors
        x: 300
        width: 300
        height: 100
        model: ProcessorsModel
        delegate: row
    }

    ListView {
        id: models
        x: 300
        y: 100
        width: 300
        height: 600
        model: ModelsModel
        delegate: row
    }

    TestCase {
        name: "ModelBrowser"
        when: windowShown

        function cleanup() {
            CurrentProcessor.string = ""
            CurrentCategory.string = ""
        }

        function test_categoriesShowTheirNamesAndPictures() {
            compare(categories.count, 18)
            var names = []
            for (var i = 0; i < categories.count; ++i) {
                var item = categories.itemAtIndex(i)
                verify(item !== null, "row " + i)
                tryCompare(item.picture, "status", Image.Ready)
                names.push(item.label.text)
            }
            compare(names[0], "None")
            compare(names[6], "Reverb")
            compare(names[14], "Impulse Response")
            compare(names[17], "Looper")
        }

        function test_theLoopersModelsShowTheirNamesAndPictures() {
            compare(models.count, 0)
            CurrentCategory.string = "Looper"
            compare(processors.count, 2)
            compare(processors.itemAtIndex(1).label.text, "Stereo")
            tryCompare(processors.itemAtIndex(1).picture, "status", Image.Ready)
            CurrentProcessor.string = "Mono"
            compare(models.count, 1)
            var item = models.itemAtIndex(0)
            compare(item.label.text, "Looper")
            compare(item.picture.source.toString(), "qrc:/images/models/LOOPER_QX_MonoLooper.png")
            tryCompare(item.picture, "status", Image.Ready)
            var looper = ModelsModel.get(0)
            compare(looper.name, "QS2_Looper")
            compare(looper.load, 5.28)
            compare(Object.keys(ModelsModel.get(1)).length, 0)
        }

        function test_everyModelsPictureOfEveryProcessorLoads() {
            for (var c = 1; c < categories.count; ++c) {
                CurrentCategory.string = categories.itemAtIndex(c).label.text
                for (var p = 0; p < processors.count; ++p) {
                    CurrentProcessor.string = processors.itemAtIndex(p).label.text
                    verify(models.count > 0, CurrentCategory.string + "/" + CurrentProcessor.string)
                    models.positionViewAtBeginning()
                    for (var m = 0; m < models.count; ++m) {
                        models.positionViewAtIndex(m, ListView.Contain)
                        var item = models.itemAtIndex(m)
                        verify(item !== null)
                        tryCompare(item.picture, "status", Image.Ready)
                        verify(item.label.text.length > 0)
                    }
                }
            }
        }
    }
}

import QtQuick 2.5
import ".."

// A control-voltage output that toggles between two values.
CommandPage {
    CommandSlider { name: "@initial" }
    CommandSlider { name: "@toggle" }
}

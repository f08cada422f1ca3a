import QtQuick 2.5
import ".."

// A fixed control-voltage output.
CommandPage {
    CommandSlider { name: "@value" }
}

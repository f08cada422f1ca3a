import QtQuick 2.5
import ".."

// A control-voltage output that follows a pedal or knob.
CommandPage {
    CommandSlider { name: "@min" }
    CommandSlider { name: "@max" }
}

import QtQuick 2.5
import ".."

// A MIDI control change that follows a pedal or knob between two values.
CommandPage {
    CommandSlider { name: "@channel" }
    CommandSlider { name: "@cc" }
    CommandSlider { name: "@min" }
    CommandSlider { name: "@max" }
}

import QtQuick 2.5
import ".."

// A MIDI control change of one value.
CommandPage {
    CommandSlider { name: "@channel" }
    CommandSlider { name: "@cc" }
    CommandSlider { name: "@value" }
}

import QtQuick 2.5
import ".."

// A MIDI control change that toggles between two values.
CommandPage {
    CommandSlider { name: "@channel" }
    CommandSlider { name: "@cc" }
    CommandSlider { name: "@initial" }
    CommandSlider { name: "@toggle" }
}

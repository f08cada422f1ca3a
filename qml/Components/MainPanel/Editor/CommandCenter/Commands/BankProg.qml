import QtQuick 2.5
import ".."

// A MIDI bank select and program change.
CommandPage {
    CommandSlider { name: "@channel" }
    CommandSlider { name: "@bank0" }
    CommandSlider { name: "@bank32" }
    CommandSlider { name: "@program" }
}

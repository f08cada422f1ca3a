import QtQuick 2.5
import ".."

// A MIDI note.
CommandPage {
    CommandSlider { name: "@channel" }
    CommandSlider { name: "@note" }
    CommandSlider { name: "@velocity" }
    CommandSwitcher { name: "@noteoff" }
}

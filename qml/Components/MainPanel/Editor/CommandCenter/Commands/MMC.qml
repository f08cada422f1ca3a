import QtQuick 2.5
import ".."

// A MIDI machine control message.
CommandPage {
    CommandSwitcher { name: "@message" }
}

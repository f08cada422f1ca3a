import QtQuick 2.5
import ".."

// Switching of an external amp.
CommandPage {
    CommandSwitcher { name: "@select" }
}

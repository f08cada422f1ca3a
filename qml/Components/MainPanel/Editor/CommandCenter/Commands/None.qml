import QtQuick 2.5
import ".."

// No command: nothing to set.
CommandPage {}

import QtQuick 2.3

// Whether the window may close now: not while the library or the impulse-response list is busy;
// the busy one's progress indicator blinks instead.
QtObject {
    property QtObject libraryRunningProp: null
    property QtObject irRunningProp: null
    property Item libraryIndicator: null
    property Item irIndicator: null

    function allowClose() {
        if (libraryRunningProp && libraryRunningProp.state) {
            if (libraryIndicator)
                libraryIndicator.blink()
            return false
        }
        if (irRunningProp && irRunningProp.state) {
            if (irIndicator)
                irIndicator.blink()
            return false
        }
        return true
    }
}

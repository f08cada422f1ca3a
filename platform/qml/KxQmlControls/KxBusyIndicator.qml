import QtQuick 2.3
import QtQuick.Controls 1.2

// Spins while running; hidden otherwise.
BusyIndicator {
    style: DefaultBusyIndicatorStyle {}
}

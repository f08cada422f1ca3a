import QtQuick 2.1

// An input's panel, laid out as every input's.
InputPanel {
    width: availableWidth
    path: selectedBlockPath
    showPellane: showPellaneParameters
    showGuitarInZ: showGuitarInZParameter
}

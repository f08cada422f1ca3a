import QtQuick 2.1

// The Y split sends both paths the whole signal: nothing to set.
Column {
    width: availableWidth
}

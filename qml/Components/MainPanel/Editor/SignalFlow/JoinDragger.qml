import QtQuick 2.5

// The join node's drag handle; its ranges come from the join.
SplitDragger {}

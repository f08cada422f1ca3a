import QtQuick 2.5

// A join node's look: the split's ring without its shade.
SplitAppearance {
    shadeWhenOn: false
}

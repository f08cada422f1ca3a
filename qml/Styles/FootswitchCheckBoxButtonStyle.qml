// A footswitch's assignment check box.
DefaultCheckBoxButtonStyle {
    checkedColor: "#DD1111"
}

// A model category's button in the block inspector: the category's colour while selected.
OrvexButtonStyle {
    property bool selected: false
    property color categoryColor: "#808080"
    backgroundColor: selected ? categoryColor : "#1c1c1c"
    borderColor: categoryColor
    textColor: selected ? "#000000" : "#ffffff"
}

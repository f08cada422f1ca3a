// A tab-like button of the navigation panel in the presets or impulses accent.
DefaultTwoStateButtonStyle {
    backgroundColor: "#000000"
    checkedColor: "#865B22"
}

// A tab-like button of the main panel, lit while selected.
DefaultTwoStateButtonStyle {
    backgroundColor: "#0D0D0D"
}

// The buttons under the preset list, in the presets accent.
OrvexButtonStyle {
    backgroundColor: "#1c1c1c"
    borderColor: "#865B22"
}

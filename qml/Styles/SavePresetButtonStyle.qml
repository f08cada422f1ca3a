// The header's save button: the presets accent colour.
OrvexButtonStyle {
    backgroundColor: "#865B22"
    pressedColor: "#a5732e"
    borderColor: "#a5732e"
}

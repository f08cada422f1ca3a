// A round-ended button.
OrvexButtonStyle {
    backgroundColor: "#262626"
}

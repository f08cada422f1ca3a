// The tempo tap button.
OrvexButtonStyle {
    backgroundColor: "#1e1e1e"
    fontPointSize: 9
}

// The close button of the model selection.
OrvexButtonStyle {
    backgroundColor: "transparent"
    borderColor: "transparent"
    fontPointSize: 12
}

// The small buttons of context areas (list headers, inspectors).
OrvexButtonStyle {
    backgroundColor: "#1c1c1c"
    borderColor: "#333333"
    fontPointSize: 9
}

// The model selection's scroll bar.
PresetsImpulsesScrollViewStyle {
    handleColor: "#5a5a5a"
}

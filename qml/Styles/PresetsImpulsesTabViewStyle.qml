// The navigation panel's tabs: the presets accent under PRESETS, the impulses accent under IMPULSES.
OrvexTabViewStyle {
    fillWidth: true
    accentColor: control.currentIndex === 1
                 ? (colorScheme ? colorScheme.navigationPanel.impulses.accentColor : "#80134D")
                 : (colorScheme ? colorScheme.navigationPanel.presets.accentColor : "#865B22")
}

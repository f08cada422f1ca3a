// The main panel's tabs: EDITOR and GLOBAL EQ.
OrvexTabViewStyle {
    accentColor: colorScheme ? colorScheme.focusHighlightColor : "#00aaff"
    tabBackgroundColor: "#0D0D0D"
    minimumTabWidth: 140
}

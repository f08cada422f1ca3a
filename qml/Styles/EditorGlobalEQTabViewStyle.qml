// The global EQ page's tabs.
OrvexTabViewStyle {
    tabBackgroundColor: "#111111"
    selectedTabColor: "#222222"
    minimumTabWidth: 120
}

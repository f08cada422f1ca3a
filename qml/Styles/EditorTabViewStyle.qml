// The editor page's tabs along its bottom edge.
OrvexTabViewStyle {
    tabBackgroundColor: "#111111"
    selectedTabColor: "#222222"
    tabHeight: 30
    minimumTabWidth: 120
}

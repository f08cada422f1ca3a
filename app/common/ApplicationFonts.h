#pragma once
// The twelve Roboto fonts both programs carry in their resources under ":/fonts/" (made by
// kx_roboto_fonts_qrc in this folder's CMakeLists.txt).

extern const char* const kApplicationFonts[12];

// One font of ":/fonts/" into the application's fonts; a warning "Can't install font: <name>"
// when it cannot be read or is refused.
bool installApplicationFont(const char* fileName);
// All twelve, going on past any that fails.
void installApplicationFonts();

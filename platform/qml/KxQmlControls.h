#pragma once
// The control module "KxQmlControls" 1.0 lives in this library's resources, under the import
// folder every QML engine searches.

// Makes the module's files visible; call once before the first engine loads QML.
void registerKxQmlControls();

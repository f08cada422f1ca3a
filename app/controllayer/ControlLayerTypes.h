#pragma once
// Registers the framework's types as the QML module "ControlLayer" 1.0, once per process.

void registerControlLayerTypes();

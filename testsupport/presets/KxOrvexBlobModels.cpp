/*
 * Supplies a small model set in two halves that have to agree: JSON text with the types, defaults
 * and ranges of the parameters, and a symbol table that numbers models and parameters by their
 * place in its lists. Both halves refer to a model by name, so a rename has to be made in both.
 * Parameters whose names start with @ stand in the text but not in the table, and @global_params
 * has no table entry at all.
 */
#include "testsupport/presets/KxOrvexBlobModels.h"

// The header's extern declaration gives this const array external linkage; without that include it
// would be local to this source. Everything between the raw string's delimiters reaches the
// parser, so a C++ comment in there would become part of the JSON. The valueType goes with the
// form of the default: 0 with whole numbers, 1 with fractional ones, 2 with true or false.
const char kKxOrvexBlobModels[] = R"([
 {
  "symbolicID": "@global_params",
  "params": [
   {"symbolicID": "@tempo", "valueType": 1, "default": 120.0, "min": 30.0, "max": 240.0},
   {"symbolicID": "@pellane_model", "valueType": 0, "default": 0, "min": 0, "max": 12},
   {"symbolicID": "@pellane_customtuning", "valueType": 2, "default": false},
   {"symbolicID": "@guitarinputZ", "valueType": 0, "default": 3, "min": 0, "max": 7}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlow1Input",
  "params": [
   {"symbolicID": "@input", "valueType": 0, "default": 1, "min": 0, "max": 9},
   {"symbolicID": "Gate", "valueType": 2, "default": false},
   {"symbolicID": "Threshold", "valueType": 1, "default": -48.0, "min": -96.0, "max": 0.0}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlow2Input",
  "params": [
   {"symbolicID": "@input", "valueType": 0, "default": 0, "min": 0, "max": 9},
   {"symbolicID": "Gate", "valueType": 2, "default": false}
  ]
 },
 {
  "symbolicID": "QS2_AppDSPFlowOutput",
  "params": [
   {"symbolicID": "@output", "valueType": 0, "default": 1, "min": 0, "max": 9},
   {"symbolicID": "Level", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0},
   {"symbolicID": "Pan", "valueType": 1, "default": 0.5, "min": 0.0, "max": 1.0}
  ]
 },
 {"symbolicID": "QS2_AppDSPFlowSplitY", "params": []},
 {
  "symbolicID": "QS2_AppDSPFlowSplitAB",
  "params": [
   {"symbolicID": "Route", "valueType": 0, "default": 0, "min": 0, "max": 2}
  ]
 },
 {"symbolicID": "QS2_AppDSPFlowJoin", "params": []},
 {
  "symbolicID": "QS2_Fuzzlet",
  "category": 3,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Gain", "valueType": 1, "default": 5.0, "min": 0.0, "max": 10.0},
   {"symbolicID": "Level", "valueType": 0, "default": 50, "min": 0, "max": 100},
   {"symbolicID": "Bright", "valueType": 2, "default": false}
  ]
 },
 {
  "symbolicID": "QS2_Plexar",
  "category": 1,
  "mono": true,
  "stereo": true,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "@stereo", "valueType": 2, "default": false},
   {"symbolicID": "Drive", "valueType": 1, "default": 4.0, "min": 0.0, "max": 10.0},
   {"symbolicID": "Master", "valueType": 1, "default": 6.0, "min": 0.0, "max": 10.0}
  ]
 },
 {
  "symbolicID": "QS2_CabBoxy12",
  "category": 2,
  "params": [
   {"symbolicID": "@mic", "valueType": 0, "default": 0, "min": 0, "max": 7},
   {"symbolicID": "Distance", "valueType": 1, "default": 1.0, "min": 1.0, "max": 12.0}
  ]
 },
 {
  "symbolicID": "QS2_EchoTail",
  "category": 5,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "@trails", "valueType": 2, "default": false},
   {"symbolicID": "Time", "valueType": 1, "default": 0.5, "min": 0.0, "max": 2.0},
   {"symbolicID": "Feedback", "valueType": 1, "default": 0.3, "min": 0.0, "max": 1.0}
  ]
 },
 {
  "symbolicID": "QS2_FXLoopMono1",
  "category": 15,
  "params": [
   {"symbolicID": "@enabled", "valueType": 2, "default": true},
   {"symbolicID": "Send", "valueType": 1, "default": 0.0, "min": -60.0, "max": 12.0}
  ]
 }
])";

// A model's place, counted from 0, is its value in KxOrvexBlobSymbol: QS2_Fuzzlet is the sixth
// entry and kSymFuzzlet is 5. Inserting or moving an entry therefore means changing the enum too.
KxOrvexTestSymbolTable KxOrvexBlobSymbols() {
    // Parameter order is independent of the JSON: QS2_Fuzzlet has Gain at 3, behind two spares
    // that the text does not define. The single QS2_Plexar definition has a mono and a stereo
    // entry, with Drive at 0 in the first and at 1 in the second.
    return KxOrvexTestSymbolTable({
        {"QS2_AppDSPFlow1Input", {"Gate", "Threshold"}},
        {"QS2_AppDSPFlow2Input", {"Gate"}},
        {"QS2_AppDSPFlowOutput", {"Pan", "Level"}},
        {"QS2_AppDSPFlowSplitY", {}},
        {"QS2_AppDSPFlowJoin", {}},
        {"QS2_Fuzzlet", {"Level", "Spare1", "Spare2", "Gain", "Bright"}},
        {"QS2_PlexarMono", {"Drive", "Master"}},
        {"QS2_PlexarStereo", {"Master", "Drive"}},
        {"QS2_CabBoxy12", {"Distance"}},
        {"QS2_EchoTail", {"Time", "Feedback"}},
        {"QS2_FXLoopMono1", {"Send"}},
        {"QS2_AppDSPFlowSplitAB", {"Route"}},
        {"", {}},
    });
}

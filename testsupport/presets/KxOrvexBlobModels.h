#pragma once
// The models of the device blob section tests and the section fuzz target: invented models, only
// the keys the blob reads, and a symbol table that numbers them.

#include "testsupport/presets/KxOrvexTestSymbolTable.h"

#include <cstdint>

extern const char kKxOrvexBlobModels[];

// Model indices of KxOrvexBlobSymbols.
enum KxOrvexBlobSymbol : std::int32_t {
    kSymInput1 = 0,
    kSymInput2 = 1,
    kSymOutput = 2,
    kSymSplitY = 3,
    kSymJoin = 4,
    kSymFuzzlet = 5,
    kSymPlexarMono = 6,
    kSymPlexarStereo = 7,
    kSymCab = 8,
    kSymEcho = 9,
    kSymLoop = 10,
    kSymSplitAB = 11,
    kSymNoName = 12,
};

KxOrvexTestSymbolTable KxOrvexBlobSymbols();

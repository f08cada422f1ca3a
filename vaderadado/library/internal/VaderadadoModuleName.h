#pragma once
// The file name of the module the library is built into ("Rovuvivero64.dll" or
// "Vaderadado.dll"); each module's build writes its own definition.

extern const char16_t kVaderadadoModuleFileName[];

#pragma once
// Loaded modules hear of the threads the process makes, as their entry points do on Windows.

// DLL_THREAD_ATTACH (attach) or DLL_THREAD_DETACH to every loaded module whose entry point accepted
// its load, on the calling thread; the entry points run without the module list's lock.
void WinAnnounceThreadToModules(bool attach);

// Gives back a reference a thread took on a module to keep its code mapped. Taken under the
// module list's lock, as FreeLibrary's is: when it is the last, the module's static destructors
// run after every FreeLibrary that came before, and a race detector sees that order.
void WinReleaseModulePin(void* pin);

#pragma once
// Loaded modules hear of the threads the process makes, as their entry points do on Windows.

// DLL_THREAD_ATTACH (attach) or DLL_THREAD_DETACH to every loaded module whose entry point accepted
// its load, on the calling thread; the entry points run without the module list's lock.
void WinAnnounceThreadToModules(bool attach);

// What the updater loads, and from where. It runs from wherever the browser saved it, usually a
// folder full of other downloads, and Windows looks for a DLL in the program's own folder first: so
// every DLL it loads comes from the system folder.
#pragma once

#include "platform/win32.h"

// First thing in WinMain, before anything can load a DLL: restricts the search to the system folder.
// A system without that call (Windows 7 without its loader update) gets WINMM and COMCTL32 loaded
// now, by their full path in the system folder, and the delay-load helper is handed those modules
// instead of searching for them by name.
void SecureLibrarySearch();

// A system DLL by its full path in the system folder, its own dependencies looked for beside it
// first; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);

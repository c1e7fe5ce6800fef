// What the updater loads, and from where. It runs from wherever the browser saved it, usually a
// folder full of other downloads, and Windows looks for a DLL in the program's own folder first: so
// every DLL it loads comes from the system folder, or from where the manifest sends it.
#pragma once

#include "platform/win32.h"

// First thing in WinMain, before anything can load a DLL: restricts the search to the system folder.
// A system without that call (Windows 7 without its loader update) gets WINMM loaded now, by its full
// path in the system folder, and the delay-load helper is handed that module instead of searching
// for it by name. COMCTL32 is left to the helper's load by name there: the manifest's activation
// context sends that name to the side-by-side version 6, which a load by full path would bypass
// (the system folder's copy is version 5), and the program's folder is not searched for it.
void SecureLibrarySearch();

// A system DLL by its full path in the system folder, its own dependencies looked for beside it
// first; null when it cannot be loaded.
HMODULE LoadSystemLibrary(const char* name);

#include "app/library_search.h"

#include <cstring>

namespace {

// Looked up rather than imported, so that the updater still starts on a Windows that lacks it.
bool RestrictSearchToSystemFolder() {
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    using Generic = void (*)();
    const FARPROC address = GetProcAddress(GetModuleHandleA("kernel32.dll"), "SetDefaultDllDirectories");
    const auto setDefaultDllDirectories =
        reinterpret_cast<SetDefaultDllDirectoriesFunction>(reinterpret_cast<Generic>(address));
    return setDefaultDllDirectories != nullptr &&
           setDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32) != FALSE;
}

// The one DLL loaded by full path on a system without the restricted search.
constexpr char kWinmm[] = "WINMM.dll";

#ifdef _WIN32
bool SameNameIgnoringCase(const char* a, const char* b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (lower(*a) != lower(*b)) {
            return false;
        }
    }
    return *a == *b;
}

// Asked by the delay-load helper before it loads a DLL by its bare name. WINMM by name would be
// found in the updater's folder first on an unrestricted search; COMCTL32 by name is what the
// manifest redirects to version 6, so the helper loads that one itself.
FARPROC WINAPI BeforeDelayLoad(unsigned notification, PDelayLoadInfo info) {
    if (notification != dliNotePreLoadLibrary || info == nullptr || info->szDll == nullptr ||
        !SameNameIgnoringCase(info->szDll, kWinmm)) {
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(LoadSystemLibrary(info->szDll));
}
#endif

}  // namespace

HMODULE LoadSystemLibrary(const char* name) {
    char path[MAX_PATH];
    const UINT folder = GetSystemDirectoryA(path, MAX_PATH);
    const std::size_t length = std::strlen(name);
    // 0 is a failure; MAX_PATH or more means the folder did not fit, and nothing was written.
    if (folder == 0 || folder >= MAX_PATH || folder + 1 + length >= MAX_PATH) {
        return nullptr;
    }
    path[folder] = '\\';
    std::memcpy(path + folder + 1, name, length + 1);
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void SecureLibrarySearch() {
    if (RestrictSearchToSystemFolder()) {
        return;
    }
#ifdef _WIN32
    __pfnDliNotifyHook2 = BeforeDelayLoad;
#endif
    // Loaded for the life of the process; the delay-load helper finds it loaded already.
    LoadSystemLibrary(kWinmm);
}

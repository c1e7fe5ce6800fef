// The process entry: the main window class, the hidden main window and the message loop.
#include "app/win_main.h"

#include <optional>

#include "app/library_search.h"
#include "app/main_window.h"
#include "app/update_controller.h"
#include "res/resource.h"

HINSTANCE appInstance = nullptr;
char windowTitle[kMaxLoadString];
char windowClassName[kMaxLoadString];

namespace {

// Far beyond the worker's longest road (the polling time, the final message, the result's posts):
// a result still not in by then is not waited for any longer.
constexpr DWORD kResultWaitMs = 600'000;
// How long one wait for a message lasts; a wait that fails is made a pause of this length.
constexpr DWORD kResultPollMs = 100;

// The result of an update that is still running, taken without GetMessageA: the worker may be
// streaming, and ending the process would cut the stream. Sent messages (the progress bar) are
// served and posted ones dispatched, the result among them, until the quit it brings. Returns the
// quit's code, or nothing when no quit came in time.
std::optional<int> WaitForResultWithoutLoop() {
    const DWORD start = GetTickCount();
    MSG msg{};
    while (GetTickCount() - start < kResultWaitMs) {
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != FALSE) {
            if (msg.message == WM_QUIT) {
                return static_cast<int>(msg.wParam);
            }
            DispatchMessageA(&msg);
        }
        if (MsgWaitForMultipleObjects(0, nullptr, FALSE, kResultPollMs, QS_ALLINPUT) == WAIT_FAILED) {
            Sleep(kResultPollMs);
        }
    }
    return std::nullopt;
}

// The loop can take no more messages. A result already shown keeps its exit code. A user who agreed
// to an update waits for its result: the box and the exit code follow the worker's status, and
// the box is shown once. Without an update the process ends with -1.
int EndWithoutMessageLoop(const UpdateRecord* earlierUpdate) {
    if (UpdateResultShown()) {
        return ShownResultExitCode();
    }
    const UpdateRecord* update = CurrentUpdate();
    if (update == nullptr || update == earlierUpdate || !update->agreed) {
        return -1;
    }
    const std::optional<int> quit = WaitForResultWithoutLoop();
    if (UpdateResultShown()) {
        return ShownResultExitCode();
    }
    if (quit) {
        return *quit;  // the main window was closed meanwhile
    }
    ShowUpdateResult(static_cast<WPARAM>(-1));  // nothing came: the update is not known to be done
    return -1;
}

}  // namespace

ATOM RegisterMainWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = MainWndProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(IDI_LARGE));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszMenuName = MAKEINTRESOURCEA(IDC_MAIN_MENU);
    windowClass.lpszClassName = windowClassName;
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(IDI_SMALL));
    return RegisterClassExA(&windowClass);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/,
                   int showCommand) {
    SecureLibrarySearch();  // before anything can load a DLL
    ForgetUpdateResult();
    const UpdateRecord* earlierUpdate = CurrentUpdate();  // a program that runs WinMain again
    LoadStringA(instance, IDS_APP_TITLE, windowTitle, kMaxLoadString);
    LoadStringA(instance, IDC_MAIN_CLASS, windowClassName, kMaxLoadString);
    RegisterMainWindowClass(instance);
    appInstance = instance;

    // Message-only: never seen. The whole update controller runs inside this call, on WM_CREATE.
    HWND mainWindow =
        CreateWindowExA(0, windowClassName, windowTitle, WS_OVERLAPPEDWINDOW | WS_MINIMIZE, CW_USEDEFAULT, 0,
                        CW_USEDEFAULT, 0, HWND_MESSAGE, nullptr, instance, nullptr);
    // No window, no update: not the exit code of a completed one.
    if (mainWindow == nullptr) {
        return -1;
    }
    ShowWindow(mainWindow, showCommand);
    UpdateWindow(mainWindow);

    HACCEL accelerators = LoadAcceleratorsA(instance, MAKEINTRESOURCEA(IDC_MAIN_ACCEL));
    MSG msg{};
    for (;;) {
        BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == -1) {
            return EndWithoutMessageLoop(earlierUpdate);
        }
        if (got == 0) {
            break;
        }
        if (TranslateAcceleratorA(msg.hwnd, accelerators, &msg) == 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
    // The code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

// The main window's procedure.
#include "app/main_window.h"

#include <atomic>

#include "app/about.h"
#include "app/update_controller.h"
#include "app/win_main.h"
#include "res/resource.h"
#include "update/update_worker.h"

const char kResultCaption[] = "Quadrilux Pro Update";
const char kUpdateCompletedText[] = "Quadrilux Pro firmware update completed.";
const char kUpdateFailedText[] =
    "An error occurred updating the Quadrilux Pro firmware.\n\n"
    "Please ensure all other MIDI applications are closed,\n"
    "wait for any Windows drivers to install, then\n"
    "reconnect the Quadrilux Pro and restart the updater.";

namespace {

// The worker may show the box itself, and the main thread may show it without its message loop.
std::atomic<bool> resultShown{false};
std::atomic<int> resultExitCode{-1};

}  // namespace

bool ShowUpdateResult(WPARAM status) {
    if (resultShown.load()) {
        return false;
    }
    // The status becomes the exit code: 0, or -1 as a signed value. Whoever shows the box has the
    // worker's final status, so two threads that get here write the same code.
    resultExitCode = static_cast<int>(status);
    if (resultShown.exchange(true)) {
        return false;
    }
    if (status == 0) {
        MessageBoxA(nullptr, kUpdateCompletedText, kResultCaption, MB_OK | MB_ICONINFORMATION);
    } else {
        MessageBoxA(nullptr, kUpdateFailedText, kResultCaption, MB_OK | MB_ICONEXCLAMATION);
    }
    return true;
}

void ShowUpdateResultAndExit(std::int32_t status) {
    // A box needs no window of the main thread's; the main thread itself cannot be reached, so the
    // process is ended from here once the user has seen it.
    if (ShowUpdateResult(static_cast<WPARAM>(static_cast<INT_PTR>(status)))) {
        ExitProcess(static_cast<UINT>(ShownResultExitCode()));
    }
}

int ShownResultExitCode() { return resultExitCode; }
bool UpdateResultShown() { return resultShown; }

void ForgetUpdateResult() {
    resultShown = false;
    resultExitCode = -1;
}

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CREATE:
            // Creation succeeds either way; a refusal only queues the quit.
            if (!StartUpdate(window)) {
                PostQuitMessage(-1);
            }
            return DefWindowProcA(window, message, wParam, lParam);
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_COMMAND:
            switch (LOWORD(wParam)) {
                case IDM_ABOUT:
                    DialogBoxParamA(appInstance, MAKEINTRESOURCEA(IDD_ABOUTBOX), window, AboutDlgProc, 0);
                    return 0;
                case IDM_EXIT:
                    DestroyWindow(window);
                    return 0;
                default:
                    return DefWindowProcA(window, message, wParam, lParam);
            }
        case WM_UPDATE_RESULT:
            // A result that comes while its box is up already (the loop ended without it, and
            // the box's own loop took the message) changes nothing: a quit would close that box.
            if (ShowUpdateResult(wParam)) {
                PostQuitMessage(ShownResultExitCode());
            }
            return DefWindowProcA(window, message, wParam, lParam);
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}

// The hidden main window: runs the update controller when created and turns the worker's result
// into the final box and the exit code.
#pragma once

#include <cstdint>

#include "platform/win32.h"

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Shows the result box of an update with `status` (0: completed) and remembers the exit code it
// stands for, which the message loop ends with. Only the first call of a run shows it, from
// whichever thread: false when a result box was shown (or is up) already.
bool ShowUpdateResult(WPARAM status);
// For the worker, when no message could take its result to the main window: shows the result box
// and ends the process with its exit code, unless the main thread shows it (then it returns).
void ShowUpdateResultAndExit(std::int32_t status);
// That exit code, once a result box was shown in this run of the loop; -1 before.
int ShownResultExitCode();
bool UpdateResultShown();
void ForgetUpdateResult();

// Texts of the result box.
extern const char kResultCaption[];
extern const char kUpdateCompletedText[];
extern const char kUpdateFailedText[];

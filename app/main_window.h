// The hidden main window: runs the update controller when created and turns the worker's result
// into the final box and the exit code.
#pragma once

#include "platform/win32.h"

LRESULT CALLBACK MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Shows the result box of an update with `status` (0: completed) and remembers the exit code it
// stands for, which the message loop ends with.
void ShowUpdateResult(WPARAM status);
// That exit code, once a result box was shown in this run of the loop; -1 before.
int ShownResultExitCode();
bool UpdateResultShown();
void ForgetUpdateResult();

// Texts of the result box.
extern const char kResultCaption[];
extern const char kUpdateCompletedText[];
extern const char kUpdateFailedText[];

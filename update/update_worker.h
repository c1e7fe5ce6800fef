// The update worker: the thread that switches the Quadrilux Pro into its update mode, waits for it
// to come back and streams the firmware image to it, then reports the result to the main window.
#pragma once

#include <cstdint>

#include "platform/win32.h"

class FirmwareImage;
class Progress;
class UpdaterDev;

// The thread's argument record, made by the update controller and never released.
struct UpdateThreadArgs {
    FirmwareImage* image;    // loaded, reading position 0
    Progress* progress;      // the progress dialog
    UpdaterDev* updaterDev;  // not used by the worker
    std::int32_t status;     // -1 from the controller; 0 once the whole image is sent
    HWND mainWindow;         // receives WM_UPDATE_RESULT
    // What the worker does with a result that no message could take to the main window: that
    // window's thread waits for a message that will never come, so the user must be told from
    // here. Null: nothing more is done.
    void (*undelivered)(std::int32_t status);
};

// How often the worker posts its result before it sends it as a notification instead.
constexpr int kResultPostAttempts = 50;

// Posted to mainWindow at the end: wParam is the final status (0 or -1), lParam 0.
constexpr UINT WM_UPDATE_RESULT = WM_USER + 1;

// How many Quadrilux Pro are connected, counted from the output ports whose name holds the
// product's name: a device's further ports do not count again.
int ConnectedControllers();

// The thread's entry routine; `parameter` is the UpdateThreadArgs. Returns 0.
DWORD WINAPI UpdateThreadProc(LPVOID parameter);

// The ending of every update, with args.status as the result: hides the progress dialog, posts
// WM_UPDATE_RESULT (or sends it as a notification when no post is taken), destroys the device
// list and removes the device-change registration. False when the main window
// exists but no message took the result to it.
bool FinishUpdate(UpdateThreadArgs& args);

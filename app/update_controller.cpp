// The update controller.
#include "app/update_controller.h"

#include <array>
#include <cstdint>
#include <string>

#include "app/main_window.h"
#include "app/win_main.h"
#include "device/attach.h"
#include "device/updater_dev.h"
#include "midi/device_list.h"
#include "midi/device_notify.h"
#include "update/firmware_image.h"
#include "update/progress.h"
#include "update/update_worker.h"

const char kUpdateCaption[] = "Quadrilux Pro Update";
const char kConnectPromptText[] =
    "Please connect your Quadrilux Pro, wait for the\n"
    "driver installation to complete, then press\n"
    "'OK' to begin the firmware update.\n\n"
    "Press 'Cancel' to skip the update.\n";
const char kOneControllerText[] =
    "More than one Quadrilux Pro is connected.\n\n"
    "Please disconnect all but one, then press 'OK'\n"
    "to begin the firmware update.\n\n"
    "Press 'Cancel' to skip the update.\n";
const char kConsentTextStart[] = "This updater will update your Quadrilux Pro firmware to version ";
const char kConsentTextEnd[] =
    ".\n\n"
    "If you wish to install this firmware, press 'Yes'. Otherwise press 'No'.\n"
    "Firmware updates improve the stability and performance of your Quadrilux.\n"
    "Do you want to proceed?\n";

namespace {

const UpdateRecord* newestUpdate = nullptr;

// A failed update ended on this thread, before any worker: a result that no message took to the
// main window is shown here, and the loop ends with its exit code.
void FinishHere(UpdateThreadArgs& args) {
    if (!FinishUpdate(args) && ShowUpdateResult(static_cast<WPARAM>(-1))) {
        PostQuitMessage(ShownResultExitCode());
    }
}

// The user has agreed and waits for a result from here on: a worker that cannot be started, or the
// allocation of what it needs failing, is reported as a failed update.
void StartWorker(UpdateRecord& record, HWND mainWindow) {
    record.agreed = true;
    try {
        auto* progress = record.progress = new Progress(appInstance);
        auto* args = record.args = new UpdateThreadArgs{record.image, progress,   record.updaterDev,
                                                        -1,           mainWindow, ShowUpdateResultAndExit};
        HANDLE worker = CreateThread(nullptr, 0, UpdateThreadProc, args, 0, nullptr);
        if (worker == nullptr) {
            args->status = -1;
            FinishHere(*args);
            return;
        }
        CloseHandle(worker);
    } catch (...) {
        UpdateThreadArgs failed{record.image, record.progress, record.updaterDev, -1, mainWindow, nullptr};
        FinishHere(failed);
    }
}

bool RunController(HWND mainWindow) {
    auto* record = new UpdateRecord{.earlier = newestUpdate};
    newestUpdate = record;

    AddDeviceChangeListener(nullptr);
    // Only a program that runs WinMain again finds a list here, left by a run that never started
    // its worker; the owner lets it go before taking the new one.
    delete deviceList;
    deviceList = new NullDeviceList();

    auto* updaterDev = new UpdaterDev();
    try {
        Attach(updaterDev);
    } catch (...) {
        delete updaterDev;
        throw;
    }
    record->updaterDev = updaterDev;

    auto* image = record->image = new FirmwareImage();
    image->Load();
    if (!image->IsLoaded()) {
        return false;
    }

    // Asks the person with an OK/Cancel box, then looks at the device again. A box that cannot be
    // shown (0) counts as Cancel: re-showing it would spin for ever.
    const auto askAndLookAgain = [updaterDev](const char* text) {
        int answer = MessageBoxA(nullptr, text, kUpdateCaption, MB_OKCANCEL);
        if (answer == IDCANCEL || answer == 0) {
            return false;
        }
        if (updaterDev->IsConnected()) {
            updaterDev->RequestStatus();
        } else {
            Attach(updaterDev);
        }
        return true;
    };
    for (;;) {
        while (!updaterDev->IsDevicePresent()) {
            if (!askAndLookAgain(kConnectPromptText)) {
                return false;
            }
        }
        // The image goes to one controller only: the one the person keeps connected.
        if (ConnectedControllers() <= 1) {
            break;
        }
        if (!askAndLookAgain(kOneControllerText)) {
            return false;
        }
    }

    std::array<std::uint8_t, 6> version{};
    std::string consent = kConsentTextStart;
    if (!image->ReadVersion(version) || !FirmwareImage::FormatVersion(version, consent)) {
        return false;
    }
    consent += kConsentTextEnd;
    // Only a Yes goes on: a box that could not be shown is no consent.
    if (MessageBoxA(nullptr, consent.c_str(), kUpdateCaption, MB_YESNO) != IDYES) {
        return false;
    }

    StartWorker(*record, mainWindow);
    return true;
}

}  // namespace

const UpdateRecord* CurrentUpdate() { return newestUpdate; }

bool StartUpdate(HWND mainWindow) {
    // Nothing may leave the window procedure by an exception; an allocation failure means no update.
    try {
        return RunController(mainWindow);
    } catch (...) {
        return false;
    }
}

// The fault sweep: the whole program once per single fault on each road of an update (each
// platform call on it failing in turn, each fault of the virtual controller, the program's
// allocations), then seeded random pairs of those faults, checking every time that the program
// says "completed" only when the controller holds the whole image, and otherwise fails the way the
// user can see, ends in time and leaves nothing open. Prints a table per road and one of the pairs.
// Run: build/host/tests/app_tests --gtest_filter='*FaultSweep*:*FaultPairs*'
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/update_controller.h"
#include "app/win_main.h"
#include "midi/device_list.h"
#include "midi/device_notify.h"
#include "platform/host/sim.h"
#include "platform/win32.h"
#include "res/resource.h"
#include "sim/host/virtual_device.h"
#include "sim/model/scenario.h"
#include "sim/model/virtual_quadrilux.h"
#include "tests/device/support.h"
#include "update/update_worker.h"

namespace {

const char kConsentStart[] = "This updater will update your Quadrilux Pro firmware";
const char kCompleted[] = "Quadrilux Pro firmware update completed.";
const char kFailedStart[] = "An error occurred updating the Quadrilux Pro firmware.";

// Every platform function the program's code calls, with an error that function really gives on
// Windows, or none where the function gives no error code of its own. A function the program calls
// that is missing here fails the sweep, and so does one listed here that no road calls. Functions
// whose documentation gives them no failure, or whose failure the program cannot tell from their
// success, are counted only, and say so in the table.
constexpr DWORD kCannotFail = 0xFFFFFFFFu;
struct Faultable {
    const char* function;
    DWORD error;
};
const Faultable kFaultable[] = {
    // the process entry: the DLL search, restricted first thing (a failure leaves the old search;
    // the update goes on), the module, strings, icons, cursor, class, accelerators and window
    {"GetModuleHandleA", 126},         // ERROR_MOD_NOT_FOUND
    {"SetDefaultDllDirectories", 87},  // ERROR_INVALID_PARAMETER
    {"GetSystemDirectoryA", 8},        // a system without it loads WINMM by full path
    {"LoadStringA", 1814},             // ERROR_RESOURCE_NAME_NOT_FOUND
    {"LoadIconA", 1814},
    {"LoadCursorA", 1814},
    {"RegisterClassExA", 8},  // ERROR_NOT_ENOUGH_MEMORY
    {"LoadAcceleratorsA", 1814},
    {"CreateWindowExA", 8},
    {"ShowWindow", 1400},  // ERROR_INVALID_WINDOW_HANDLE
    {"UpdateWindow", 1400},
    {"DefWindowProcA", kCannotFail},
    {"BeginPaint", 1400},
    {"EndPaint", kCannotFail},  // documented to give nonzero always
    {"DialogBoxParamA", 1814},  // the About box
    {"EndDialog", 1400},
    // the message loop and the messages between the two threads
    {"GetMessageA", 1400},
    {"PeekMessageA", kCannotFail},     // "no message" is its only other answer
    {"MsgWaitForMultipleObjects", 8},  // ERROR_NOT_ENOUGH_MEMORY
    {"TranslateAcceleratorA", 1400},
    {"TranslateMessage", kCannotFail},  // its only answer for the program's messages is its failure's
    {"DispatchMessageA", kCannotFail},
    {"PostMessageA", 1816},     // ERROR_NOT_ENOUGH_QUOTA: the queue is full
    {"SendNotifyMessageA", 8},  // ERROR_NOT_ENOUGH_MEMORY (1400 would say the window was closed)
    {"PostQuitMessage", kCannotFail},
    {"IsWindow", 0},  // "no such window"
    {"DestroyWindow", 1400},
    {"UnregisterClassA", 1412},  // ERROR_CLASS_HAS_WINDOWS
    // the firmware image
    {"FindResourceA", 1814},
    {"LoadResource", 1812},  // ERROR_RESOURCE_DATA_NOT_FOUND
    {"SizeofResource", 1812},
    {"LockResource", 1812},
    // kernel
    {"CreateEventA", 1450},  // ERROR_NO_SYSTEM_RESOURCES
    {"SetEvent", 6},         // ERROR_INVALID_HANDLE
    {"WaitForSingleObject", 6},
    {"CreateThread", 8},
    {"CloseHandle", 6},
    {"GetVersionExA", 122},  // ERROR_INSUFFICIENT_BUFFER
    {"Sleep", kCannotFail},
    {"GetTickCount", kCannotFail},
    {"OutputDebugStringA", kCannotFail},
    {"GetLastError", kCannotFail},
    {"ExitProcess", kCannotFail},
    // boxes, the progress dialog and its bar, device notifications
    {"MessageBoxA", 8},
    {"InitCommonControlsEx", 0},  // it reports no error code
    {"CreateDialogParamA", 1814},
    {"SetWindowLongPtrA", 1400},
    {"GetWindowLongPtrA", 1400},
    {"GetWindowRect", 1400},
    {"GetSystemMetrics", 0},  // it reports no error code
    {"SetWindowPos", 1400},
    {"SetForegroundWindow", 0},  // "not brought to the front"
    {"SendDlgItemMessageA", 1400},
    {"RegisterDeviceNotificationA", 13},  // ERROR_INVALID_DATA
    {"UnregisterDeviceNotification", 6},
    // MIDI ports (a count that fails reads as none)
    {"midiOutGetNumDevs", 0},
    {"midiOutGetDevCapsA", 6},  // MMSYSERR_NODRIVER
    {"midiInGetNumDevs", 0},
    {"midiInGetDevCapsA", 6},
    {"midiOutOpen", 7},  // MMSYSERR_NOMEM
    {"midiOutPrepareHeader", 7},
    {"midiOutUnprepareHeader", 65},  // MIDIERR_STILLPLAYING
    {"midiOutLongMsg", 67},          // MIDIERR_NOTREADY
    {"midiOutReset", 5},             // MMSYSERR_INVALHANDLE
    {"midiOutClose", 7},
    // the driver library
    {"RegOpenKeyExA", 5},  // ERROR_ACCESS_DENIED
    {"RegQueryValueExA", 5},
    {"RegCloseKey", 6},
    {"LoadLibraryExA", 126},
    {"GetProcAddress", 127},  // ERROR_PROC_NOT_FOUND
};
// Left out, as the program calls them on no road: midiOutShortMsg (the output interface's short
// messages; an update sends none).

// What a release function's own failure leaves open, and nothing else: each excuses one resource
// of its own kind per call it failed.
int FailedReleases(const std::vector<sim::Fault>& hit, const char* function) {
    return static_cast<int>(std::count_if(
        hit.begin(), hit.end(), [function](const sim::Fault& f) { return f.function == function; }));
}

// ---- Allocation faults: the Nth allocation the program makes while WinMain runs fails -------------
// Allocations of the stand-in (inside a platform call) are the system's and never fail here.
// ThreadSanitizer's runtime owns operator new, so its build sweeps the platform calls alone.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QLX_NO_ALLOCATION_FAULTS 1
#endif
#endif
#ifdef QLX_NO_ALLOCATION_FAULTS
constexpr bool kAllocationFaults = false;
#else
constexpr bool kAllocationFaults = true;
#endif

std::atomic<bool> countingAllocations{false};
std::atomic<long> allocationsMade{0};
std::atomic<long> failingAllocation{0};
std::atomic<bool> allocationFailed{false};
// Set on a thread while it acts for the person (a click from a timer): not the program's.
thread_local bool personActing = false;

#ifndef QLX_NO_ALLOCATION_FAULTS
void* Allocate(std::size_t size) {
    if (countingAllocations.load() && !sim::InsidePlatformCall() && !personActing) {
        const long made = ++allocationsMade;
        if (made == failingAllocation.load()) {
            allocationFailed = true;
            throw std::bad_alloc();
        }
    }
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
#endif

// Calls made fewer times than this are each failed in turn; of the others a sample.
constexpr int kEveryCallBelow = 50;
// The longest the design waits: 5 s after the header and 300 passes of 1 s, then the final
// message's wait, then the result's posts 100 ms apart.
constexpr std::uint64_t kLongestRunMs = 305'000 + 1'000 + kResultPostAttempts * 100;
constexpr std::uint64_t kWatchdogMs = kLongestRunMs + 60'000;
constexpr int kHangExitCode = 0x4841;
// The image's stream: messages 0 (the header again) to 2757.
constexpr int kStreamMessages = 2758;

// The first, second, tenth, middle, second-to-last and last of `count` (numbered from 1).
std::vector<int> Sample(int count) {
    std::set<int> picks{1, 2, 10, count / 2, count - 1, count};
    std::vector<int> result;
    for (int pick : picks) {
        if (pick >= 1 && pick <= count) {
            result.push_back(pick);
        }
    }
    return result;
}

std::vector<int> Occurrences(int count) {
    if (count >= kEveryCallBelow) {
        return Sample(count);
    }
    std::vector<int> all;
    for (int i = 1; i <= count; ++i) {
        all.push_back(i);
    }
    return all;
}

enum class Outcome { CompletedIntact, FailedWithBox, FailedSilently, Broken };

// The roads of an update: the conditions of the system and of the person that decide which calls
// the program makes, each counted and swept on its own. Every road ends with the update completed
// when nothing fails on it.
enum class Delivery { Normal, PostsRefused, NothingTakesIt };
struct RoadSpec {
    const char* name;
    const char* conditions;
    bool oldWindows = false;  // no SetDefaultDllDirectories, no LOAD_LIBRARY_SEARCH_ flags
    Delivery delivery = Delivery::Normal;
    bool pluggedLate = false;  // absent at start, plugged in while the connect box is up
    bool loopFails = false;    // the message loop's first GetMessageA fails while the stream runs
    bool cancels = false;      // the person presses Cancel while the controller restarts
    Outcome healthy = Outcome::CompletedIntact;
    // The fallbacks this road exists for: each of these functions must be called on it.
    std::vector<const char*> fallbacks = {};
    bool aboutAndPaint = false;  // the person opens the About box and closes it; the window is painted
};
const RoadSpec kRoads[] = {
    {"fault-free",
     "a current Windows, the controller plugged in from the start",
     false,
     Delivery::Normal,
     false,
     false,
     false,
     Outcome::CompletedIntact,
     {}},
    {"old Windows",
     "no SetDefaultDllDirectories and no search flags (the Windows 7 preload, the driver library's "
     "second load)",
     true,
     Delivery::Normal,
     false,
     false,
     false,
     Outcome::CompletedIntact,
     {"GetSystemDirectoryA", "GetLastError"}},
    {"result not posted",
     "every PostMessageA of the result refused (a full queue)",
     false,
     Delivery::PostsRefused,
     false,
     false,
     false,
     Outcome::CompletedIntact,
     {"IsWindow", "SendNotifyMessageA"}},
    {"result not delivered",
     "every PostMessageA and SendNotifyMessageA of the result refused",
     false,
     Delivery::NothingTakesIt,
     false,
     false,
     false,
     Outcome::CompletedIntact,
     {"ExitProcess"}},
    {"plugged in late",
     "the controller absent at start, plugged in while the connect box is up",
     false,
     Delivery::Normal,
     true,
     false,
     false,
     Outcome::CompletedIntact,
     {}},
    {"message loop lost",
     "the message loop's first GetMessageA fails while the stream runs",
     false,
     Delivery::Normal,
     false,
     true,
     false,
     Outcome::CompletedIntact,
     {"PeekMessageA", "MsgWaitForMultipleObjects"}},
    {"About box",
     "the person opens the About box from the menu while the controller restarts and closes it with "
     "OK; the main window is painted",
     false,
     Delivery::Normal,
     false,
     false,
     false,
     Outcome::CompletedIntact,
     {"DialogBoxParamA", "EndDialog", "BeginPaint", "EndPaint"},
     true},
    {"cancelled",
     "the person presses the progress dialog's Cancel while the controller restarts",
     false,
     Delivery::Normal,
     false,
     false,
     true,
     Outcome::FailedWithBox,
     {"GetWindowLongPtrA"}},
};
const sim::Fault kLoopFault{"GetMessageA", 1, sim::FaultKind::Fails, 1400};
// Cancel is pressed this long after the consent, while the controller restarts; the About box is
// opened at the same time.
constexpr std::uint64_t kCancelAfterMs = 2'000;
constexpr int kRoadCount = static_cast<int>(std::size(kRoads));
// A road where the person plugs nothing in would show the connect box for ever: after this many,
// they cancel.
constexpr int kConnectBoxesBeforeCancel = 3;

struct SweepRun {
    std::string what;
    int exitCode = 0;
    std::string verdict;
    bool intact = false;
    std::vector<sim::MessageBoxRecord> boxes;
    std::uint64_t endedMs = 0;
    std::map<std::string, int> calls;
    long allocations = 0;             // the program's, while WinMain ran
    std::vector<std::string> broken;  // every promise this run broke
    Outcome outcome = Outcome::Broken;
};

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// What one run injects: platform faults, a scenario of the controller, an allocation that fails.
struct Injection {
    std::vector<sim::Fault> faults;
    std::string scenario;
    long allocation = 0;   // the number of the program's allocation that fails (0: none)
    bool mayMiss = false;  // a fault may not hit: beyond what every healthy run reached, or a pair
};

// One whole program on `road`: the controller behind another device's port, every box answered
// with its first button.
SweepRun RunProgram(const RoadSpec& road, const std::string& what, const Injection& injection) {
    devtest::Shlk& library = devtest::Shlk::Main();  // loaded once, before any run counts calls
    SweepRun run;
    run.what = what;
    HINSTANCE instance = GetModuleHandleA(nullptr);  // the test's call, before the counting starts
    sim::Reset();
    // The maker's driver library is installed; it offers a device of another product, so the
    // update itself goes over the MIDI ports.
    library.reset();
    library.set("devices", "5:io");
    devtest::InstallLibrary(QLX_SHLK_SIM_PATH);
    sim::SetSearchFlagsSupported(!road.oldWindows);
    if (road.delivery != Delivery::Normal) {
        sim::RefuseDeliveryOf(WM_UPDATE_RESULT, road.delivery == Delivery::NothingTakesIt);
    }
    sim::AddOutputPort("Soravel MIDI 1");
    sim::AddInputPort("Soravel MIDI 1");
    sim::AddInputPort("Soravel MIDI 2");
    const model::Scenario scenario = model::ParseScenario("rate=instant," + injection.scenario).value();
    std::shared_ptr<simhost::VirtualDevice> device;
    if (!road.pluggedLate) {
        device = simhost::VirtualDevice::Plug(scenario);
    }
    if (road.loopFails) {
        sim::InjectFault(kLoopFault);
    }
    for (const sim::Fault& fault : injection.faults) {
        sim::InjectFault(fault);
    }
    int connectBoxes = 0;
    sim::SetMessageBoxHandler([&](const sim::MessageBoxRecord& box) -> std::optional<int> {
        if (road.aboutAndPaint && StartsWith(box.text, kConsentStart)) {
            sim::After(kCancelAfterMs * 1'000'000, [] {
                personActing = true;
                if (std::optional<sim::WindowInfo> main = sim::FindWindowByClass("RAZERUZERERAD")) {
                    sim::Post(main->handle, WM_PAINT, 0, 0);
                    sim::ChooseMenuCommand(main->handle, IDM_ABOUT);
                }
                personActing = false;
            });
        }
        if (road.cancels && StartsWith(box.text, kConsentStart)) {
            sim::After(kCancelAfterMs * 1'000'000, [] {
                personActing = true;
                if (std::optional<sim::WindowInfo> dialog =
                        sim::FindWindowByText("Quadrilux Pro OS Update")) {
                    sim::ClickButton(dialog->handle, IDCANCEL);
                }
                personActing = false;
            });
        }
        if (box.text == kConnectPromptText) {
            if (++connectBoxes > kConnectBoxesBeforeCancel) {
                return IDCANCEL;
            }
            if (road.pluggedLate && !device) {
                device = simhost::VirtualDevice::Plug(scenario);
            }
        }
        return sim::ButtonsOf(box.type).front().answer;
    });
    if (road.aboutAndPaint) {
        sim::SetDialogObserver([](HWND dialog, int templateId) {
            if (templateId == IDD_ABOUTBOX) {
                personActing = true;
                sim::ClickButton(dialog, IDOK);
                personActing = false;
            }
        });
    }
    // A program still waiting long after the design would have given up is ended from outside.
    sim::At(kWatchdogMs * 1'000'000, [] {
        if (std::optional<sim::WindowInfo> main = sim::FindWindowByClass("RAZERUZERERAD")) {
            sim::Post(main->handle, WM_QUIT, kHangExitCode, 0);
        }
    });

    {
        sim::StdoutCapture portNames;  // the port names the presence check prints
        allocationsMade = 0;
        allocationFailed = false;
        failingAllocation = injection.allocation;
        countingAllocations = true;
        run.exitCode = WinMain(instance, nullptr, const_cast<LPSTR>(""), SW_SHOWNORMAL);
        countingAllocations = false;
    }
    run.endedMs = sim::NowMs();
    run.calls = sim::PlatformCalls();
    run.allocations = allocationsMade;
    // The process ends here, and any thread with it; the stand-in's threads outlive WinMain, so a
    // worker still talking to the dialog is answered until it has ended.
    const bool threadsEnded = sim::WaitForThreadsAnswering(10'000'000'000ULL);
    run.boxes = sim::MessageBoxes();
    if (device) {
        model::VirtualQuadrilux::Report report = device->Report();
        run.verdict = report.verdict;
        run.intact = report.complete && report.verdict == model::kIntact;
    } else {
        run.verdict = "never plugged in";
    }
    const std::optional<int> exitProcessCode = sim::ProcessExitCode();

    auto breaks = [&run](bool broken, const std::string& promise) {
        if (broken) {
            run.broken.push_back(promise);
        }
    };
    if (!injection.faults.empty() && !injection.mayMiss) {
        const std::vector<sim::Fault> trialHit = sim::FaultsHit();
        const auto trialHits =
            std::count_if(trialHit.begin(), trialHit.end(), [&injection](const sim::Fault& f) {
                return std::find(injection.faults.begin(), injection.faults.end(), f) !=
                       injection.faults.end();
            });
        breaks(static_cast<std::size_t>(trialHits) != injection.faults.size(),
               "the fault never hit its call: the road differs from the counted one");
    }
    if (injection.allocation != 0 && !injection.mayMiss) {
        breaks(!allocationFailed, "the allocation never failed: the road differs from the counted one");
    }
    const std::vector<sim::Fault> hit = sim::FaultsHit();
    const bool consented = std::any_of(run.boxes.begin(), run.boxes.end(), [](const auto& box) {
        return StartsWith(box.text, kConsentStart) && box.answer == IDYES;
    });
    const auto isResult = [](const sim::MessageBoxRecord& box) {
        return box.text == kCompleted || StartsWith(box.text, kFailedStart);
    };
    const sim::MessageBoxRecord* last = run.boxes.empty() ? nullptr : &run.boxes.back();
    const bool lastCompleted = last != nullptr && last->text == kCompleted;
    const bool lastFailed = last != nullptr && StartsWith(last->text, kFailedStart);
    breaks(run.exitCode == kHangExitCode || !threadsEnded, "hangs");
    breaks(run.endedMs > kLongestRunMs, "ends after the longest wait of the design");
    breaks(run.exitCode != 0 && run.exitCode != -1, "exit code other than 0 and -1");
    breaks(run.exitCode == 0 && !run.intact, "exit 0 without the image intact on the controller");
    breaks(run.exitCode == 0 && !lastCompleted, "exit 0 without the completed box last");
    breaks(consented && run.exitCode == -1 && !lastFailed, "failed update without the error box last");
    breaks(!consented && (lastCompleted || lastFailed), "a result box without an update");
    breaks(std::count_if(run.boxes.begin(), run.boxes.end(), isResult) > 1, "more than one result box");
    breaks(exitProcessCode && *exitProcessCode != run.exitCode,
           "the process ended by ExitProcess with another code than the one WinMain gave");
    // A refused close is tried once more: a port whose two closes were both refused stays open, and
    // only such a port. A failed CloseHandle leaves one kernel handle open, a failed RegCloseKey one
    // key, a failed UnregisterDeviceNotification the registration.
    const std::vector<sim::OpenMidiHandle> openPorts = sim::OpenMidiHandles();
    breaks(std::any_of(openPorts.begin(), openPorts.end(),
                       [](const sim::OpenMidiHandle& port) { return port.closesRefused < 2; }),
           "a MIDI port left open");
    breaks(sim::OpenHandleCount() > static_cast<std::size_t>(FailedReleases(hit, "CloseHandle")),
           "a kernel handle left open");
    breaks(sim::OpenRegistryKeyCount() > static_cast<std::size_t>(FailedReleases(hit, "RegCloseKey")),
           "a registry key left open");
    breaks(consented && deviceList != nullptr, "the device list not destroyed");
    breaks(consented && sim::DeviceNotifications().size() >
                            static_cast<std::size_t>(FailedReleases(hit, "UnregisterDeviceNotification")),
           "the notification registration not removed");

    if (!run.broken.empty()) {
        run.outcome = Outcome::Broken;
    } else if (run.exitCode == 0) {
        run.outcome = Outcome::CompletedIntact;
    } else {
        run.outcome = consented ? Outcome::FailedWithBox : Outcome::FailedSilently;
    }

    // What a process that gave up early keeps until it ends, put away before the next run.
    sim::SetMessageBoxHandler(nullptr);
    sim::SetDialogObserver(nullptr);
    delete deviceList;
    deviceList = nullptr;
    RemoveDeviceChangeListener(nullptr);
    return run;
}

struct Tally {
    int faults = 0;
    int byOutcome[4] = {};
    void Add(const SweepRun& run) {
        ++faults;
        ++byOutcome[static_cast<int>(run.outcome)];
    }
};

void PrintRow(const std::string& name, int calls, const Tally& t) {
    std::printf("  %-34s %6s %6d %9d %10d %7d %6d\n", name.c_str(),
                calls < 0 ? "" : std::to_string(calls).c_str(), t.faults, t.byOutcome[0], t.byOutcome[1],
                t.byOutcome[2], t.byOutcome[3]);
}

void PrintHeader(const char* first, const char* runs) {
    std::printf("  %-34s %6s %6s %9s %10s %7s %6s\n", first, "calls", runs, "completed", "failed+box",
                "silent", "broken");
}

std::string Describe(const SweepRun& run) {
    std::string promises;
    for (const std::string& promise : run.broken) {
        promises += "\n    " + promise;
    }
    return run.what + ": exit " + std::to_string(run.exitCode) + ", " + std::to_string(run.boxes.size()) +
           " box(es), ended at " + std::to_string(run.endedMs) + " ms, controller: " + run.verdict + promises;
}

// One run of the sweep: a single platform fault, a scenario of the controller or an allocation.
struct Trial {
    std::string row;  // the table's row it counts in
    std::string what;
    Injection injection;
};

// A road's healthy update: how often the program calls each function on it, and allocates.
struct Road {
    const RoadSpec* spec = nullptr;
    std::map<std::string, int> calls;
    long allocations = 0;
    std::vector<std::string> unrowed;  // called by the program without a row in kFaultable
};

const char kAllocationRow[] = "operator new (program)";
const char kControllerRow[] = "controller faults";

bool Declared(const std::string& function) {
    return std::any_of(std::begin(kFaultable), std::end(kFaultable),
                       [&function](const Faultable& f) { return function == f.function; });
}

// The road counted on healthy runs, after a first run of the process that makes what the process
// keeps from then on (function-local statics, the notification window's class). The stand-in runs
// the program's threads in turns on the virtual clock, so every healthy run of a road makes the
// same calls and allocations: a count that differs means a fault planned by its number could miss.
Road CountRoad(const RoadSpec& spec) {
    constexpr int kHealthyRuns = 3;
    Road road;
    road.spec = &spec;
    std::map<std::string, int> first;
    long firstAllocations = 0;
    // Whatever ran before in this process (other tests, another road) leaves what a process keeps
    // in another state: one run of the road first, not counted.
    RunProgram(spec, "no fault, not counted", {});
    for (int i = 0; i < kHealthyRuns; ++i) {
        SweepRun healthy = RunProgram(spec, "no fault", {});
        EXPECT_EQ(healthy.outcome, spec.healthy)
            << "road " << spec.name << ", healthy run: " << Describe(healthy);
        EXPECT_TRUE(!kAllocationFaults || healthy.allocations > 0);
        if (i == 0) {
            first = healthy.calls;
            firstAllocations = healthy.allocations;
        } else {
            EXPECT_EQ(healthy.calls, first)
                << "road " << spec.name << ": healthy run " << i + 1 << " made other calls than the first";
            EXPECT_EQ(healthy.allocations, firstAllocations)
                << "road " << spec.name << ": healthy run " << i + 1
                << " made other allocations than the first";
        }
        for (const auto& [function, count] : healthy.calls) {
            if (!Declared(function) &&
                std::find(road.unrowed.begin(), road.unrowed.end(), function) == road.unrowed.end()) {
                road.unrowed.push_back(function);
            }
        }
    }
    for (const Faultable& f : kFaultable) {
        auto counted = first.find(f.function);
        if (counted != first.end() && counted->second > 0) {
            road.calls[f.function] = counted->second;
        }
    }
    road.allocations = firstAllocations;
    return road;
}

void WarmUp() {
    static bool done = false;
    if (!done) {
        done = true;
        ASSERT_EQ(RunProgram(kRoads[0], "no fault, first in the process", {}).outcome,
                  Outcome::CompletedIntact);
    }
}

std::vector<Trial> Trials(const Road& road) {
    std::vector<Trial> trials;
    for (const Faultable& f : kFaultable) {
        auto counted = road.calls.find(f.function);
        if (counted == road.calls.end() || f.error == kCannotFail) {
            continue;  // not on this road, or nothing to fail
        }
        for (int occurrence : Occurrences(counted->second)) {
            if (road.spec->loopFails && f.function == kLoopFault.function &&
                occurrence == kLoopFault.occurrence) {
                continue;  // the road's own fault
            }
            trials.push_back(
                {f.function,
                 std::string(f.function) + " #" + std::to_string(occurrence) + " fails",
                 {{sim::Fault{f.function, occurrence, sim::FaultKind::Fails, f.error}}, "", 0, false}});
        }
        if (std::string(f.function) == "midiOutLongMsg") {
            for (int occurrence : Occurrences(counted->second)) {
                trials.push_back(
                    {f.function,
                     "long message #" + std::to_string(occurrence) + " never finishes",
                     {{sim::Fault{f.function, occurrence, sim::FaultKind::NeverFinishes, 0}}, "", 0, false}});
            }
        }
    }
    // The controller's own faults, at the same positions of the stream, of the polling passes and
    // of the opens.
    std::vector<std::string> scenarios = {"refuseswitch", "never"};
    for (int position : Sample(kStreamMessages)) {
        for (const char* fault : {"stall", "refuse", "vanish"}) {
            scenarios.push_back(std::string(fault) + "=" + std::to_string(position - 1));
        }
    }
    for (int count : {1, 2, 10}) {
        scenarios.push_back("busy=" + std::to_string(count));
    }
    for (int count : Sample(300)) {
        scenarios.push_back("busyupd=" + std::to_string(count));
    }
    for (const std::string& scenario : scenarios) {
        trials.push_back({kControllerRow, scenario, {{}, scenario, 0, false}});
    }
    // The program's allocations, at the same positions as the calls.
    for (int occurrence : Occurrences(static_cast<int>(road.allocations))) {
        trials.push_back({kAllocationRow,
                          "allocation #" + std::to_string(occurrence) + " fails",
                          {{}, "", occurrence, false}});
    }
    return trials;
}

// ---- Single faults, one road per test ------------------------------------------------------------

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EverySingleFaultEndsCompletedWithTheImageIntactOrFailedAsTheUserCanSee) {
    const RoadSpec& spec = kRoads[GetParam()];
    const auto started = std::chrono::steady_clock::now();
    WarmUp();
    const Road road = CountRoad(spec);
    for (const std::string& function : road.unrowed) {
        ADD_FAILURE() << "road " << spec.name << ": " << function
                      << " is called by the program but has no row in the table";
    }
    for (const char* function : spec.fallbacks) {
        EXPECT_TRUE(road.calls.contains(function))
            << "road " << spec.name << ": " << function << ", what this road is for, is never called on it";
    }

    std::vector<Trial> trials = Trials(road);
    std::map<std::string, Tally> rows;
    Tally all;
    std::set<std::string> unrowed;
    for (const Trial& trial : trials) {
        SweepRun run = RunProgram(spec, trial.what, trial.injection);
        if (run.outcome == Outcome::Broken) {
            ADD_FAILURE() << "road " << spec.name << ": " << Describe(run);
        }
        for (const auto& [function, count] : run.calls) {
            if (!Declared(function)) {
                unrowed.insert(function);
            }
        }
        rows[trial.row].Add(run);
        all.Add(run);
    }
    for (const std::string& function : unrowed) {
        ADD_FAILURE() << "road " << spec.name << ": " << function
                      << " is called under a fault but has no row in the table";
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int cannotFail = 0;
    for (const Faultable& f : kFaultable) {
        cannotFail += f.error == kCannotFail && road.calls.contains(f.function) ? 1 : 0;
    }
    std::printf(
        "\nFault sweep, road \"%s\": %s.\n  %zu platform functions on this road (%d of them cannot fail), "
        "%ld allocations of the program, %zu faults in all, one per run\n",
        spec.name, spec.conditions, road.calls.size(), cannotFail, road.allocations, trials.size());
    PrintHeader("function", "faults");
    for (const Faultable& f : kFaultable) {
        auto counted = road.calls.find(f.function);
        if (counted != road.calls.end()) {
            PrintRow(f.error == kCannotFail ? std::string(f.function) + " (cannot fail)" : f.function,
                     counted->second, rows[f.function]);
        }
    }
    PrintRow(kAllocationRow, static_cast<int>(road.allocations), rows[kAllocationRow]);
    PrintRow(kControllerRow, -1, rows[kControllerRow]);
    PrintRow("this road", -1, all);
    std::printf(
        "  %d runs (with the healthy ones) in %.1f s; completed = exit 0 with the image intact,\n"
        "  failed+box = exit -1 after the error box, silent = exit -1 before consent without a box;\n"
        "  broken promises: %d\n\n",
        all.faults + 3, seconds, all.byOutcome[3]);
    EXPECT_EQ(all.byOutcome[3], 0);
}

INSTANTIATE_TEST_SUITE_P(Road, FaultSweep, ::testing::Range(0, kRoadCount),
                         [](const ::testing::TestParamInfo<int>& road) {
                             std::string name;
                             for (const char* c = kRoads[road.param].name; *c != '\0'; ++c) {
                                 name += std::isalnum(static_cast<unsigned char>(*c)) != 0 ? *c : '_';
                             }
                             return name;
                         });

// Every row declared for the program is reached by some road: a function the program stops
// calling, or a stand-in function that stops counting its calls, is named here rather than
// leaving the tables shorter.
TEST(FaultSweepRows, EveryDeclaredFunctionIsCalledOnSomeRoad) {
    WarmUp();
    std::set<std::string> reached;
    for (const RoadSpec& spec : kRoads) {
        for (const auto& [function, count] : CountRoad(spec).calls) {
            reached.insert(function);
        }
    }
    for (const Faultable& f : kFaultable) {
        EXPECT_TRUE(reached.contains(f.function))
            << f.function << " is declared for the program, but no road calls it";
    }
}

// ---- Pairs of faults, drawn at random from the roads' tables -------------------------------------

// Pairs in the host and asan stages, under a minute per shard there; QLX_SWEEP_PAIRS sets another
// number, QLX_SWEEP_SEED the first pair's seed ("random" draws one; unset, 1: the stages pass the
// one scripts/sweep-seed makes of the commit). Each pair's seed alone replays it.
#if defined(QLX_NO_ALLOCATION_FAULTS)
constexpr long kDefaultPairs = 200;  // ThreadSanitizer
#elif defined(__SANITIZE_ADDRESS__)
constexpr long kDefaultPairs = 400;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kDefaultPairs = 400;
#else
constexpr long kDefaultPairs = 1800;
#endif
#else
constexpr long kDefaultPairs = 1800;
#endif
constexpr int kPairShards = 2;

std::optional<std::uint64_t> FromEnvironment(const char* name) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    return std::strtoull(text, nullptr, 10);
}

class FaultPairs : public ::testing::TestWithParam<int> {};

TEST_P(FaultPairs, EveryPairOfFaultsEndsCompletedWithTheImageIntactOrFailedAsTheUserCanSee) {
    const int shard = GetParam();
    const long pairs = static_cast<long>(FromEnvironment("QLX_SWEEP_PAIRS").value_or(kDefaultPairs));
    const char* seedText = std::getenv("QLX_SWEEP_SEED");
    const std::uint64_t seed = seedText != nullptr && std::string(seedText) == "random"
                                   ? std::random_device{}() % 1'000'000'000
                                   : FromEnvironment("QLX_SWEEP_SEED").value_or(1);
    std::printf("\nFault pairs, shard %d of %d: seed %llu, %ld pairs in all\n", shard + 1, kPairShards,
                static_cast<unsigned long long>(seed), pairs);
    const auto started = std::chrono::steady_clock::now();
    WarmUp();
    std::vector<std::vector<Trial>> tables;
    for (const RoadSpec& spec : kRoads) {
        tables.push_back(Trials(CountRoad(spec)));
    }

    std::map<std::string, Tally> byRoad;
    Tally all;
    for (long index = shard; index < pairs; index += kPairShards) {
        const std::uint64_t pairSeed = seed + static_cast<std::uint64_t>(index);
        std::mt19937_64 random(pairSeed);
        const int r = static_cast<int>(random() % kRoadCount);
        const std::vector<Trial>& table = tables[static_cast<std::size_t>(r)];
        const Trial& a = table[random() % table.size()];
        const Trial* b = &table[random() % table.size()];
        // One allocation counter, and two scenarios of the controller make one: draw again.
        while (b == &a || (b->injection.allocation != 0 && a.injection.allocation != 0) ||
               (!b->injection.scenario.empty() && !a.injection.scenario.empty())) {
            b = &table[random() % table.size()];
        }
        Injection both = a.injection;
        both.faults.insert(both.faults.end(), b->injection.faults.begin(), b->injection.faults.end());
        both.scenario = a.injection.scenario.empty() ? b->injection.scenario : a.injection.scenario;
        both.allocation = a.injection.allocation != 0 ? a.injection.allocation : b->injection.allocation;
        both.mayMiss = true;  // the first fault may take the road away from the second
        SweepRun run = RunProgram(kRoads[r], a.what + " and " + b->what, both);
        if (run.outcome == Outcome::Broken) {
            ADD_FAILURE() << "road " << kRoads[r].name << ": " << Describe(run)
                          << "\n  replay: QLX_SWEEP_SEED=" << pairSeed
                          << " QLX_SWEEP_PAIRS=1 build/host/tests/app_tests --gtest_filter='*FaultPairs*'";
        }
        byRoad[kRoads[r].name].Add(run);
        all.Add(run);
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    PrintHeader("road", "pairs");
    for (const RoadSpec& spec : kRoads) {
        PrintRow(spec.name, -1, byRoad[spec.name]);
    }
    PrintRow("this shard", -1, all);
    std::printf("  %d pairs in %.1f s (seed %llu); broken promises: %d\n\n", all.faults, seconds,
                static_cast<unsigned long long>(seed), all.byOutcome[3]);
    EXPECT_EQ(all.byOutcome[3], 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, FaultPairs, ::testing::Range(0, kPairShards),
                         [](const ::testing::TestParamInfo<int>& shardInfo) {
                             return std::to_string(shardInfo.param + 1) + "of" + std::to_string(kPairShards);
                         });

}  // namespace

#ifndef QLX_NO_ALLOCATION_FAULTS
// Every allocation of the test program goes through the sweep's counter; only those the program
// makes while WinMain runs are counted and can be made to fail.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t& /*tag*/) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t /*size*/) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t& /*tag*/) noexcept { std::free(block); }
#endif

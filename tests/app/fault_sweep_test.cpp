// The fault sweep: the whole program once per single fault, each platform call on the road of an
// update failing in turn and each fault of the virtual controller, checking every time that the
// program says "completed" only when the controller holds the whole image, and otherwise fails
// the way the user can see, ends in time and leaves nothing open. Prints a table of what it tried.
// Run: build/host/tests/app_tests --gtest_filter='*FaultSweep*'
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/win_main.h"
#include "midi/device_list.h"
#include "midi/device_notify.h"
#include "platform/host/sim.h"
#include "platform/win32.h"
#include "sim/host/virtual_device.h"
#include "sim/model/scenario.h"
#include "sim/model/virtual_quadrilux.h"
#include "tests/device/support.h"

namespace {

const char kConsentStart[] = "This updater will update your Quadrilux Pro firmware";
const char kCompleted[] = "Quadrilux Pro firmware update completed.";
const char kFailedStart[] = "An error occurred updating the Quadrilux Pro firmware.";

// Every platform call on the road of an update, with an error that function really gives on
// Windows, or none where the function gives no error code of its own. A function the program calls
// that is missing here fails the sweep. Functions whose documentation gives them no failure are
// counted only, and say so in the table.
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
    // the message loop and the messages between the two threads
    {"GetMessageA", 1400},
    {"TranslateAcceleratorA", 1400},
    {"TranslateMessage", 0},  // "not translated"
    {"DispatchMessageA", kCannotFail},
    {"PostMessageA", 1816},  // ERROR_NOT_ENOUGH_QUOTA: the queue is full
    {"SendNotifyMessageA", 1400},
    {"SendMessageA", 1400},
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
    {"midiOutShortMsg", 67},
    {"midiOutReset", 5},  // MMSYSERR_INVALHANDLE
    {"midiOutClose", 7},
    // the driver library
    {"RegOpenKeyExA", 5},  // ERROR_ACCESS_DENIED
    {"RegQueryValueExA", 5},
    {"RegCloseKey", 6},
    {"LoadLibraryExA", 126},
    {"GetProcAddress", 127},  // ERROR_PROC_NOT_FOUND
    {"FreeLibrary", 6},
};

// A function that gives a handle, key or registration back: when it is the one that fails, what
// it was to give back stays open, and the program cannot do more than it did.
bool ReleasesSomething(const std::string& function) {
    return function == "CloseHandle" || function == "RegCloseKey" ||
           function == "UnregisterDeviceNotification" || function == "DestroyWindow";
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

#ifndef QLX_NO_ALLOCATION_FAULTS
void* Allocate(std::size_t size) {
    if (countingAllocations.load() && !sim::InsidePlatformCall()) {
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
// message's wait.
constexpr std::uint64_t kLongestRunMs = 305'000 + 1'000;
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

struct SweepRun {
    std::string what;
    int exitCode = 0;
    std::string verdict;
    bool intact = false;
    std::vector<sim::MessageBoxRecord> boxes;
    std::uint64_t endedMs = 0;
    std::map<std::string, int> calls;
    long allocations = 0;  // the program's, while WinMain ran
    // The same when the result box was shown: the road up to there is the same on every run, what
    // comes after it races with the worker's last steps.
    std::map<std::string, int> callsAtResult;
    long allocationsAtResult = 0;
    std::vector<std::string> broken;  // every promise this run broke
    Outcome outcome = Outcome::Broken;
};

bool StartsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// One whole program: the controller plugged in from the start, behind another device's port,
// every box answered with its first button. `allocation` is the number of the program's allocation
// that fails (0: none).
SweepRun RunProgram(const std::string& what, const std::string& scenario,
                    const std::optional<sim::Fault>& fault, long allocation = 0, bool inTail = false) {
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
    sim::AddOutputPort("Soravel MIDI 1");
    sim::AddInputPort("Soravel MIDI 1");
    sim::AddInputPort("Soravel MIDI 2");
    std::shared_ptr<simhost::VirtualDevice> device =
        simhost::VirtualDevice::Plug(model::ParseScenario("rate=instant," + scenario).value());
    if (fault) {
        sim::InjectFault(*fault);
    }
    sim::SetMessageBoxHandler([&run](const sim::MessageBoxRecord& box) -> std::optional<int> {
        if (box.text == kCompleted || StartsWith(box.text, kFailedStart)) {
            run.callsAtResult = sim::PlatformCalls();
            run.allocationsAtResult = allocationsMade;
        }
        return sim::ButtonsOf(box.type).front().answer;
    });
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
        failingAllocation = allocation;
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
    model::VirtualQuadrilux::Report report = device->Report();
    run.verdict = report.verdict;
    run.intact = report.complete && report.verdict == model::kIntact;

    auto breaks = [&run](bool broken, const std::string& promise) {
        if (broken) {
            run.broken.push_back(promise);
        }
    };
    if (fault) {
        std::vector<sim::Fault> hit = sim::FaultsHit();
        breaks(hit.size() > 1 || (hit.empty() && !inTail),
               "the fault never hit its call: the road differs from the counted one");
    }
    if (allocation != 0) {
        breaks(!allocationFailed && !inTail,
               "the allocation never failed: the road differs from the counted one");
    }
    const bool releaseFailed = fault && ReleasesSomething(fault->function);
    const bool consented = std::any_of(run.boxes.begin(), run.boxes.end(), [](const auto& box) {
        return StartsWith(box.text, kConsentStart) && box.answer == IDYES;
    });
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
    breaks(sim::OpenMidiHandleCount() != 0, "a MIDI port left open");
    breaks(sim::OpenHandleCount() != 0 && !releaseFailed, "a kernel handle left open");
    breaks(sim::OpenRegistryKeyCount() != 0 && !releaseFailed, "a registry key left open");
    breaks(consented && deviceList != nullptr, "the device list not destroyed");
    breaks(consented && !sim::DeviceNotifications().empty() && !releaseFailed,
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
    std::printf("  %-28s %6s %6d %9d %10d %7d %6d\n", name.c_str(),
                calls < 0 ? "" : std::to_string(calls).c_str(), t.faults, t.byOutcome[0], t.byOutcome[1],
                t.byOutcome[2], t.byOutcome[3]);
}

void ReportBroken(const SweepRun& run) {
    std::string promises;
    for (const std::string& promise : run.broken) {
        promises += "\n    " + promise;
    }
    ADD_FAILURE() << run.what << ": exit " << run.exitCode << ", " << run.boxes.size()
                  << " box(es), ended at " << run.endedMs << " ms, controller: " << run.verdict << promises;
}

// One run of the sweep: a single platform fault, or a scenario of the controller.
struct Trial {
    std::string row;  // the table's row it counts in
    std::string what;
    std::string scenario;
    std::optional<sim::Fault> fault;
    long allocation = 0;
    bool inTail = false;  // beyond what every healthy run reached
};

// The road of a healthy update, over several runs: the threads race at its end (the main thread
// may quit before the worker's last message to the notification window reaches it), so a call or
// allocation after the result box may not come at all. `fewest` counts up to the result box.
struct Road {
    std::map<std::string, int> most;
    std::map<std::string, int> fewest;
    long mostAllocations = 0;
    long fewestAllocations = 0;
};

const char kAllocationRow[] = "operator new (program)";

std::vector<Trial> Trials(const Road& road) {
    std::vector<Trial> trials;
    for (const Faultable& f : kFaultable) {
        auto counted = road.most.find(f.function);
        if (counted == road.most.end() || f.error == kCannotFail) {
            continue;  // not on the road of this update, or nothing to fail
        }
        auto fewest = road.fewest.find(f.function);
        const int reached = fewest == road.fewest.end() ? 0 : fewest->second;
        for (int occurrence : Occurrences(counted->second)) {
            trials.push_back({f.function,
                              std::string(f.function) + " #" + std::to_string(occurrence) + " fails", "",
                              sim::Fault{f.function, occurrence, sim::FaultKind::Fails, f.error}, 0,
                              occurrence > reached});
        }
        if (std::string(f.function) == "midiOutLongMsg") {
            for (int occurrence : Occurrences(counted->second)) {
                trials.push_back({f.function,
                                  "long message #" + std::to_string(occurrence) + " never finishes", "",
                                  sim::Fault{f.function, occurrence, sim::FaultKind::NeverFinishes, 0}});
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
        trials.push_back({"controller faults", scenario, scenario, std::nullopt});
    }
    // The program's allocations, at the same positions as the calls.
    for (int occurrence : Occurrences(static_cast<int>(road.mostAllocations))) {
        trials.push_back({kAllocationRow, "allocation #" + std::to_string(occurrence) + " fails", "",
                          std::nullopt, occurrence, occurrence > road.fewestAllocations});
    }
    return trials;
}

// The sweep runs in shards, one process each, so that a parallel test run spreads it over the
// machine's cores; each prints its share of the table.
constexpr int kShards = 2;

class FaultSweep : public ::testing::TestWithParam<int> {};

TEST_P(FaultSweep, EverySingleFaultEndsCompletedWithTheImageIntactOrFailedAsTheUserCanSee) {
    const int shard = GetParam();
    const auto started = std::chrono::steady_clock::now();

    // The road of a healthy update, counted. The first run of a process also makes what the process
    // keeps from then on (function-local statics, the notification window's class), so the road
    // is counted on the runs after it.
    ASSERT_EQ(RunProgram("no fault, first in the process", "", std::nullopt).outcome,
              Outcome::CompletedIntact);
    std::set<std::string> rowed;
    for (const Faultable& f : kFaultable) {
        rowed.insert(f.function);
    }
    constexpr int kHealthyRuns = 3;
    Road road;
    for (int i = 0; i < kHealthyRuns; ++i) {
        SweepRun healthy = RunProgram("no fault", "", std::nullopt);
        ASSERT_EQ(healthy.outcome, Outcome::CompletedIntact) << healthy.verdict;
        ASSERT_TRUE(!kAllocationFaults || healthy.allocations > 0);
        for (const auto& [function, count] : healthy.calls) {
            EXPECT_TRUE(rowed.contains(function))
                << function << " is on the road but has no row in the table";
        }
        for (const Faultable& f : kFaultable) {
            auto counted = healthy.calls.find(f.function);
            const int count = counted == healthy.calls.end() ? 0 : counted->second;
            auto before = healthy.callsAtResult.find(f.function);
            const int reached = before == healthy.callsAtResult.end() ? 0 : before->second;
            road.most[f.function] = std::max(road.most[f.function], count);
            road.fewest[f.function] = i == 0 ? reached : std::min(road.fewest[f.function], reached);
        }
        road.mostAllocations = std::max(road.mostAllocations, healthy.allocations);
        road.fewestAllocations = i == 0 ? healthy.allocationsAtResult
                                        : std::min(road.fewestAllocations, healthy.allocationsAtResult);
    }
    std::erase_if(road.most, [](const auto& entry) { return entry.second == 0; });

    std::vector<Trial> trials = Trials(road);
    std::map<std::string, Tally> rows;
    Tally all;
    for (std::size_t i = static_cast<std::size_t>(shard); i < trials.size(); i += kShards) {
        const Trial& trial = trials[i];
        SweepRun run = RunProgram(trial.what, trial.scenario, trial.fault, trial.allocation, trial.inTail);
        if (run.outcome == Outcome::Broken) {
            ReportBroken(run);
        }
        rows[trial.row].Add(run);
        all.Add(run);
    }

    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    int cannotFail = 0;
    for (const Faultable& f : kFaultable) {
        cannotFail += f.error == kCannotFail && road.most.contains(f.function) ? 1 : 0;
    }
    std::printf(
        "\nFault sweep, shard %d of %d: %zu platform functions on the road of an update (%d of them "
        "cannot fail), %ld allocations of the program, %zu faults in all, one per run\n",
        shard + 1, kShards, road.most.size(), cannotFail, road.mostAllocations, trials.size());
    std::printf("  %-28s %6s %6s %9s %10s %7s %6s\n", "function", "calls", "faults", "completed",
                "failed+box", "silent", "broken");
    for (const Faultable& f : kFaultable) {
        auto counted = road.most.find(f.function);
        if (counted != road.most.end()) {
            PrintRow(f.error == kCannotFail ? std::string(f.function) + " (cannot fail)" : f.function,
                     counted->second, rows[f.function]);
        }
    }
    PrintRow(kAllocationRow, static_cast<int>(road.mostAllocations), rows[kAllocationRow]);
    PrintRow("controller faults", -1, rows["controller faults"]);
    PrintRow("this shard", -1, all);
    std::printf(
        "  %d runs (with the %d healthy ones) in %.1f s; completed = exit 0 with the image intact,\n"
        "  failed+box = exit -1 after the error box, silent = exit -1 before consent without a box;\n"
        "  broken promises: %d\n\n",
        all.faults + 1 + kHealthyRuns, 1 + kHealthyRuns, seconds, all.byOutcome[3]);
    EXPECT_EQ(all.byOutcome[3], 0);
}

INSTANTIATE_TEST_SUITE_P(Shard, FaultSweep, ::testing::Range(0, kShards),
                         [](const ::testing::TestParamInfo<int>& shardInfo) {
                             return std::to_string(shardInfo.param + 1) + "of" + std::to_string(kShards);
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

// quadrilux-update: the updater in a terminal. The same WinMain as the Windows executable runs on
// the host stand-in; message boxes become prompts, the progress dialog a progress bar, and the
// MIDI ports are those of a virtual Quadrilux Pro, or with --alsa the system's own.
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "app/main_window.h"
#include "app/update_controller.h"
#include "app/win_main.h"
#include "device/updater_dev.h"
#include "platform/host/sim.h"
#include "platform/host/sim/alsa.h"
#include "platform/win32.h"
#include "qlx_firmware.h"
#include "terminal/box_prompt.h"
#include "terminal/progress_view.h"
#include "terminal/virtual_device.h"

namespace {

// The installed program (the Debian package) updates the controller plugged in unless told
// otherwise; a build for development starts with the virtual one.
constexpr bool kRealDeviceByDefault = QLX_REAL_DEVICE_DEFAULT != 0;

const char kIntroVirtual[] =
    "Puts the firmware it carries on a Quadrilux Pro. Without --alsa the controller is a virtual\n"
    "one, attached from the start, on the real clock.\n";
const char kIntroReal[] =
    "Puts the firmware it carries on the Quadrilux Pro plugged into this machine by USB (--alsa is\n"
    "the default). --virtual, or any setting of the virtual controller, updates a virtual one.\n";

const char kUsage[] =
    "Options:\n"
    "  --alsa            update the Quadrilux Pro plugged into this machine: the MIDI output ports\n"
    "                    are the system's ALSA raw MIDI ports (amidi -l), and ports that come and go\n"
    "                    are seen as they do; the settings of the virtual controller do not apply\n"
    "  --virtual         update a virtual Quadrilux Pro instead (the settings below)\n"
    "  --answer=LIST     answer the message boxes in order from LIST, a comma-separated list of\n"
    "                    ok, cancel, yes, no (for example --answer=yes,ok); when LIST runs out\n"
    "                    the boxes are asked at the terminal\n"
    "  --yes             answer every box with its first button (OK or Yes)\n"
    "  --scenario=LIST   how the virtual controller behaves: comma-separated settings\n"
    "                      name=TEXT        its port name (default \"Quadrilux Pro\")\n"
    "                      second=TEXT      a second output port of the device; secondfirst lists it first\n"
    "                      boot=TIME        restart time in update mode (default 2500ms)\n"
    "                      rate=N|instant   link rate in bytes per second (default 8000)\n"
    "                      never            never comes back after the switch to update mode\n"
    "                      busy=N           the first N opens fail (another program holds the port)\n"
    "                      busyupd=N        the first N opens in update mode fail\n"
    "                      stall=K          message K of the stream never finishes\n"
    "                      refuse=K         message K of the stream is refused\n"
    "                      vanish=K         the device disappears at message K\n"
    "                      refuseswitch     the switch to update mode is refused\n"
    "                    TIME takes ns, us, ms or s (a bare number is milliseconds)\n"
    "  --plug-in=TIME    the controller is connected TIME after the start instead of at once\n"
    "  --no-device       no controller at all\n"
    "  --trace=FILE|-    write the debugger trace lines to FILE, or with - to standard error\n"
    "  --virtual-clock   run on the stand-in's virtual clock: waits take no real time\n"
    "  --help            this text\n"
    "  --version         the program's version, which is that of the firmware it carries\n"
    "\n"
    "Standard output holds what the program writes there (each port name it examines).\n"
    "Exit code: 0 after a completed update, 255 (-1) otherwise. SIGINT (Ctrl-C), SIGTERM and\n"
    "SIGHUP end it with 255 and a line that tells whether anything was sent.\n";

bool TakeValue(const std::string& arg, const std::string& option, std::string* value) {
    if (arg.rfind(option + "=", 0) != 0) {
        return false;
    }
    *value = arg.substr(option.size() + 1);
    return true;
}

int Usage(const std::string& problem) {
    std::cerr << "quadrilux-update: " << problem << "\n(see --help)\n";
    return 2;
}

// SIGINT (Ctrl-C), SIGTERM and SIGHUP (the terminal closed) end the program: blocked in every
// thread, so that no call of the program's is interrupted by them, and taken by one thread of its
// own, which finishes the progress line, tells what was sent and ends the process.
sigset_t EndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return set;
}

std::mutex viewMutex;
terminal::ProgressView* activeView = nullptr;  // while the program runs

const char kRunAgain[] =
    ": the Quadrilux Pro may be waiting in its update mode, and running quadrilux-update again "
    "finishes the update.";

// The line that tells how the program ended on `signal`, and its exit code: 255, or 0 when the
// completed update's box was up already.
std::pair<std::string, int> EndingOn(int signal) {
    const std::string how = signal == SIGINT    ? "interrupted by SIGINT"
                            : signal == SIGTERM ? "ended by SIGTERM"
                                                : "ended by SIGHUP (its terminal closed)";
    if (UpdateResultShown() && ShownResultExitCode() == 0) {
        return {how + " after the update had completed.", 0};
    }
    terminal::ProgressView::Sent sent;
    if (activeView != nullptr) {
        sent = activeView->WhatWasSent();
        activeView->Finish(terminal::ProgressView::Outcome::Interrupted);
    }
    if (sent.messages == 0) {
        return {how + ": nothing was sent to the Quadrilux Pro, its firmware is unchanged.", 255};
    }
    if (!sent.streamStarted) {
        return {how + " after the switch to its update mode, before any of the firmware was sent" + kRunAgain,
                255};
    }
    return {how + " with " + std::to_string(sent.taken) + " of " + std::to_string(sent.total) +
                " messages of the firmware sent" + kRunAgain,
            255};
}

void TakeEndSignals() {
    std::thread([] {
        const sigset_t set = EndSignals();
        int signal = 0;
        while (sigwait(&set, &signal) != 0) {
        }
        std::lock_guard lock(viewMutex);
        const bool midLine = terminal::AwaitingInput();
        const auto [line, code] = EndingOn(signal);
        std::cout.flush();
        std::cerr << (midLine ? "\n" : "") << "quadrilux-update: " << line
                  << "\n\nquadrilux-update: exit code " << (code == 255 ? -1 : code) << "\n"
                  << std::flush;
        std::fflush(stdout);
        _exit(code);
    }).detach();
}

// A card with the controller's name that this user may not open is told once, instead of asking
// again and again to connect the controller: the prompt is answered Cancel. One that has refused
// only for a moment (a node udev has not given its access yet) is waited for first.
std::optional<int> ReportDeniedController(terminal::ProgressView& progress) {
    for (;;) {
        bool waiting = false;
        for (const sim::AlsaDeniedCard& card : sim::AlsaDeniedCards()) {
            if (card.name.find(kProductName) == std::string::npos) {
                continue;
            }
            if (card.settled) {
                progress.Notice(card.report);
                return IDCANCEL;
            }
            waiting = true;
        }
        if (!waiting) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

}  // namespace

int main(int argc, char** argv) {
    terminal::PromptOptions prompt;
    terminal::DeviceOptions device;
    std::string trace;
    bool virtualClock = false;
    bool alsa = false;
    bool virtualAsked = false;
    bool virtualSettings = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        std::string error;
        if (arg == "--help" || arg == "-h") {
            std::cout << "Usage: quadrilux-update [options]\n\n"
                      << (kRealDeviceByDefault ? kIntroReal : kIntroVirtual) << "\n"
                      << kUsage;
            return 0;
        }
        if (arg == "--version") {
            std::cout << "quadrilux-update " QLX_FIRMWARE_VERSION "\n";
            return 0;
        }
        if (TakeValue(arg, "--answer", &value)) {
            std::optional<std::vector<std::string>> answers = terminal::ParseAnswers(value, &error);
            if (!answers) {
                return Usage("--answer: " + error);
            }
            prompt.answers = *answers;
        } else if (arg == "--alsa") {
            alsa = true;
        } else if (arg == "--virtual") {
            virtualAsked = true;
        } else if (arg == "--yes") {
            prompt.acceptAll = true;
        } else if (TakeValue(arg, "--scenario", &value)) {
            device.scenario += "," + value;
            virtualSettings = true;
        } else if (TakeValue(arg, "--plug-in", &value)) {
            if (!terminal::ParseDelay(value, &device.plugInNs)) {
                return Usage("--plug-in: '" + value + "' is not a time");
            }
            virtualSettings = true;
        } else if (arg == "--no-device") {
            device.attached = false;
            virtualSettings = true;
        } else if (TakeValue(arg, "--trace", &value)) {
            trace = value;
        } else if (arg == "--virtual-clock") {
            virtualClock = true;
        } else {
            return Usage("unknown option '" + arg + "'");
        }
    }

    if (alsa && virtualAsked) {
        return Usage("--alsa and --virtual: one controller or the other");
    }
    if (kRealDeviceByDefault && !virtualAsked && !virtualSettings && !virtualClock) {
        alsa = true;
    }
    if (alsa && (virtualSettings || virtualClock)) {
        return Usage(
            "--alsa updates a real controller: --scenario, --plug-in, --no-device and --virtual-clock "
            "are for the virtual one");
    }

    const sigset_t endSignals = EndSignals();
    pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);  // before any thread: every one inherits it
    TakeEndSignals();

    sim::Reset(!virtualClock);

    std::shared_ptr<std::ostream> traceFile;
    if (trace == "-") {
        sim::SetDebugSink([](const std::string& line) {
            std::cerr << line << (line.empty() || line.back() != '\n' ? "\n" : "") << std::flush;
        });
    } else if (!trace.empty()) {
        traceFile = std::make_shared<std::ofstream>(trace);
        if (!*traceFile) {
            return Usage("--trace: cannot write " + trace);
        }
        sim::SetDebugSink([traceFile](const std::string& line) {
            *traceFile << line << (line.empty() || line.back() != '\n' ? "\n" : "") << std::flush;
        });
    }

    std::string error;
    if (alsa) {
        if (!sim::AttachAlsaPorts(&error)) {
            std::cerr << "quadrilux-update: --alsa: " << error << "\n";
            return 2;
        }
    } else if (!terminal::AttachVirtualDevice(device, &error)) {
        return Usage("--scenario: " + error);
    }
    int exitCode = 0;
    {
        terminal::ProgressView progress;
        {
            std::lock_guard lock(viewMutex);
            activeView = &progress;
        }
        sim::SetAlsaNoticeSink([&progress](const std::string& text) { progress.Notice(text); });
        prompt.beforeBox = [&progress, alsa](const sim::MessageBoxRecord& box) -> std::optional<int> {
            // The result box: the bar's line ends with the outcome before it.
            if (box.text == kUpdateCompletedText) {
                progress.Finish(terminal::ProgressView::Outcome::Completed);
            } else if (box.text == kUpdateFailedText) {
                progress.Finish(terminal::ProgressView::Outcome::Failed);
            } else if (alsa && box.text == kConnectPromptText) {
                if (std::optional<int> answer = ReportDeniedController(progress)) {
                    return answer;
                }
            }
            progress.Settle();
            return std::nullopt;
        };
        terminal::InstallBoxPrompt(prompt);
        exitCode = WinMain(GetModuleHandleA(nullptr), nullptr, argv[0], SW_SHOWNORMAL);
        sim::SetMessageBoxHandler(nullptr);
        if (alsa) {
            sim::DetachAlsaPorts();  // the ports' writers end with the watch
        }
        // The worker may still be giving back the device list and its registration after its
        // result was shown: the process ends after it, not under it.
        sim::WaitForThreadsAnswering(10'000'000'000ULL);
        progress.Finish(exitCode == 0 ? terminal::ProgressView::Outcome::Completed
                                      : terminal::ProgressView::Outcome::Failed);
        sim::SetAlsaNoticeSink(nullptr);
        std::lock_guard lock(viewMutex);
        activeView = nullptr;
    }
    std::cout.flush();
    std::cerr << "\nquadrilux-update: exit code " << exitCode << "\n";
    if (!alsa) {
        terminal::ReportVirtualDevice();
    }
    sim::SetDebugSink(nullptr);
    // The shell shows -1 as 255, as it does for the Windows program.
    return exitCode;
}

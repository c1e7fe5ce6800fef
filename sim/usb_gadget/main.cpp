// qlx-usb-quadrilux: the virtual Quadrilux Pro as a USB device, for the ALSA stage's emulated
// machine. It is a whole device in user space through gadgetfs (FunctionFS refuses the USB-MIDI
// class's own descriptors): it hands the controller its descriptors, answers the host's requests
// for its strings, and reads its OUT endpoint one packet at a time at the link rate of the
// scenario, so a faster sender is held back by USB flow control. The SysEx messages it reads go to
// the same model as everywhere else; on the header it leaves the bus and comes back after the
// boot time.
//
//   qlx-usb-quadrilux --udc=FILE [--endpoint=NAME] [--scenario=LIST] --report=FILE
//
// FILE is the controller's gadgetfs file (/dev/gadget/dummy_udc), NAME a bulk OUT endpoint of it
// (default ep2out-bulk).
//   qlx-usb-quadrilux --midi-port=PATH [--scenario=LIST] --report=FILE
//
// The second form is a controller behind the kernel's own USB MIDI function: PATH is that
// function's raw MIDI node on this side (/dev/snd/midiCnD0).
// It runs until it is stopped (SIGTERM or SIGINT), then writes what it saw to the report.
// --unplug=stall+MS or final+MS pulls it off the bus as a cable does, MS milliseconds after it
// stopped taking (a stall of the scenario) or after it took the final message: the report is
// written, with the moment (unplug_ns, CLOCK_MONOTONIC), and the process kills itself, so the
// kernel drops its files without a word to the host.
#include <fcntl.h>
#include <linux/usb/ch9.h>
#include <linux/usb/gadgetfs.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/model/scenario.h"
#include "sim/model/virtual_quadrilux.h"
#include "sim/usb_gadget/descriptors.h"
#include "sim/usb_gadget/usb_midi.h"

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int /*signal*/) { stopping = 1; }

std::uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

void SleepUntil(std::uint64_t atNs) {
    while (!stopping) {
        const std::uint64_t now = NowNs();
        if (now >= atNs) {
            return;
        }
        const std::uint64_t left = atNs - now;
        timespec span{static_cast<time_t>(left / 1'000'000'000ULL),
                      static_cast<long>(left % 1'000'000'000ULL)};
        nanosleep(&span, nullptr);
    }
}

bool WriteAll(int fd, const std::vector<std::uint8_t>& bytes) {
    return write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool Take(const std::string& arg, const char* option, std::string& value) {
    const std::string prefix = std::string(option) + "=";
    if (arg.rfind(prefix, 0) != 0) {
        return false;
    }
    value = arg.substr(prefix.size());
    return true;
}

// The device on the bus: the controller's file open and configured, its requests answered by a
// thread of its own, the endpoint opened once the host has chosen the configuration.
class Device {
public:
    Device(std::string udcFile, std::string endpointFile, std::uint8_t endpoint)
        : udcFile_(std::move(udcFile)), endpointFile_(std::move(endpointFile)), endpoint_(endpoint) {}
    ~Device() { Detach(); }
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    bool Attach() {
        ep0_ = open(udcFile_.c_str(), O_RDWR | O_CLOEXEC);
        if (ep0_ < 0 || !WriteAll(ep0_, usbgadget::DeviceDescriptors(endpoint_))) {
            std::cerr << "qlx-usb-quadrilux: " << udcFile_ << " refused the device: " << std::strerror(errno)
                      << "\n";
            if (ep0_ >= 0) {
                close(ep0_);
                ep0_ = -1;
            }
            return false;
        }
        quit_ = false;
        events_ = std::thread([this] { Requests(); });
        return true;
    }

    void Detach() {
        if (ep0_ < 0) {
            return;
        }
        quit_ = true;
        events_.join();
        const int ep = ep_.exchange(-1);
        if (ep >= 0) {
            close(ep);
        }
        close(ep0_);  // off the bus
        ep0_ = -1;
    }

    // The endpoint, once the host has configured the device (-1 until then).
    int Endpoint() const { return ep_.load(); }

private:
    void Requests() {
        std::array<usb_gadgetfs_event, 4> events{};
        while (!quit_) {
            pollfd fd{ep0_, POLLIN, 0};
            if (poll(&fd, 1, 100) <= 0) {
                continue;
            }
            const ssize_t got = read(ep0_, events.data(), sizeof(events));
            if (got <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < static_cast<std::size_t>(got) / sizeof(usb_gadgetfs_event); ++i) {
                if (events[i].type == GADGETFS_SETUP) {
                    Setup(events[i].u.setup);
                }
            }
        }
    }

    void Setup(const usb_ctrlrequest& setup) {
        const bool in = (setup.bRequestType & USB_DIR_IN) != 0;
        const auto value = static_cast<std::uint16_t>(setup.wValue);
        if (in && setup.bRequest == USB_REQ_GET_DESCRIPTOR && (value >> 8) == USB_DT_STRING) {
            std::optional<std::vector<std::uint8_t>> text =
                usbgadget::StringDescriptor(static_cast<std::uint8_t>(value & 0xFF), setup.wLength);
            if (text) {
                WriteAll(ep0_, *text);
                return;
            }
        }
        if (!in && setup.bRequest == USB_REQ_SET_CONFIGURATION && value == 1 && ep_.load() < 0) {
            // The endpoint is ready before the host may use it.
            const int ep = open(endpointFile_.c_str(), O_RDWR | O_CLOEXEC);
            if (ep >= 0 && WriteAll(ep, usbgadget::EndpointDescriptor(endpoint_))) {
                ep_ = ep;
            } else if (ep >= 0) {
                close(ep);
            }
        }
        std::array<std::uint8_t, 256> data{};
        if (in) {
            [[maybe_unused]] ssize_t stall = read(ep0_, data.data(), 0);  // not ours: stalled
        } else {
            [[maybe_unused]] ssize_t ack =
                read(ep0_, data.data(), std::min<std::size_t>(setup.wLength, data.size()));
        }
    }

    std::string udcFile_;
    std::string endpointFile_;
    std::uint8_t endpoint_;
    int ep0_ = -1;
    std::atomic<int> ep_ = -1;
    std::atomic<bool> quit_ = false;
    std::thread events_;
};

// When the device is pulled off the bus: after what, and how long after.
struct Unplug {
    enum class After { Stall, Final } after = After::Stall;
    std::uint64_t delayNs = 0;
};

std::optional<Unplug> ParseUnplug(const std::string& text) {
    const std::size_t plus = text.find('+');
    if (plus == std::string::npos) {
        return std::nullopt;
    }
    const std::string what = text.substr(0, plus);
    std::string delay = text.substr(plus + 1);
    if (delay.size() > 2 && delay.compare(delay.size() - 2, 2, "ms") == 0) {
        delay.resize(delay.size() - 2);
    }
    if (delay.empty() || delay.size() > 6 || delay.find_first_not_of("0123456789") != std::string::npos ||
        (what != "stall" && what != "final")) {
        return std::nullopt;
    }
    return Unplug{what == "stall" ? Unplug::After::Stall : Unplug::After::Final,
                  std::stoull(delay) * 1'000'000ULL};
}

struct Figures {
    std::uint64_t streamStartNs = 0;  // the first byte of the stream in update mode
    std::uint64_t streamEndNs = 0;    // the last byte of the final message
    std::uint64_t busyNs = 0;         // the link carrying bytes, over the stream
    std::size_t streamBytes = 0;
    std::size_t receivedBytes = 0;  // every MIDI byte that reached the device, in any mode
    int binds = 0;
    int unbinds = 0;
};

// What the device saw, as the stage reads it (key=value lines).
std::string ReportText(const model::VirtualQuadrilux& device, const usbgadget::UsbMidiReader& reader,
                       const Figures& figures) {
    const model::VirtualQuadrilux::Report seen = device.GetReport();
    const double streamS = figures.streamEndNs > figures.streamStartNs
                               ? static_cast<double>(figures.streamEndNs - figures.streamStartNs) / 1e9
                               : 0.0;
    std::ostringstream out;
    out << "verdict=" << seen.verdict << "\n"
        << "mode=" << model::ModeName(seen.mode) << "\n"
        << "headers=" << seen.headersReceived << "\n"
        << "stream_messages=" << seen.streamMessages << "\n"
        << "stream_bytes=" << seen.streamBytes << "\n"
        << "complete=" << (seen.complete ? 1 : 0) << "\n"
        << "damaged=" << reader.Damaged() << "\n"
        << "received_bytes=" << figures.receivedBytes << "\n"
        << "binds=" << figures.binds << "\nunbinds=" << figures.unbinds << "\n"
        << "rate=" << device.Config().bytesPerSecond << "\n"
        << "link_bytes=" << figures.streamBytes << "\n"
        << "stream_s=" << streamS << "\n"
        << "busy_s=" << static_cast<double>(figures.busyNs) / 1e9 << "\n"
        << "efficiency=" << (streamS > 0 ? static_cast<double>(figures.busyNs) / 1e9 / streamS : 0.0) << "\n";
    return out.str();
}

// The device behind the kernel's own USB MIDI function (a second controller beside the gadgetfs
// one, which the kernel allows only once): what the host sends arrives on the function's raw MIDI
// port on this side. It keeps no link rate and cannot leave the bus by itself, so it serves as a
// controller that must be left alone: it records what reaches it until it is stopped.
int RunOnMidiPort(const std::string& path, const model::Scenario& scenario, const std::string& reportPath) {
    const int port = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (port < 0) {
        std::cerr << "qlx-usb-quadrilux: " << path << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    model::VirtualQuadrilux device(scenario);
    usbgadget::UsbMidiReader reader;
    Figures figures;
    figures.binds = 1;
    const std::uint64_t t0 = NowNs();
    std::array<std::uint8_t, 256> bytes{};
    bool there = true;
    while (!stopping) {
        if (!there) {
            SleepUntil(NowNs() + 100'000'000ULL);
            continue;
        }
        const ssize_t got = read(port, bytes.data(), bytes.size());
        if (got <= 0) {
            if (got < 0 && errno == EINTR) {
                continue;
            }
            there = false;  // the function was unbound: off the bus
            ++figures.unbinds;
            std::cerr << "qlx-usb-quadrilux: " << path << " gone at "
                      << static_cast<double>(NowNs() - t0) / 1e9 << " s\n";
            continue;
        }
        std::vector<std::vector<std::uint8_t>> messages;
        figures.receivedBytes += reader.FeedMidi({bytes.data(), static_cast<std::size_t>(got)}, messages);
        for (const std::vector<std::uint8_t>& message : messages) {
            const model::VirtualQuadrilux::Transfer transfer =
                device.BeginMessage(model::VirtualQuadrilux::PortRole::Main, message.size(), NowNs() - t0);
            if (transfer.accepted) {
                device.MessageDone(model::VirtualQuadrilux::PortRole::Main, message, NowNs() - t0);
            }
        }
    }
    close(port);
    std::ofstream(reportPath) << ReportText(device, reader, figures);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string udc;
    std::string endpointName = "ep2out-bulk";
    std::string scenarioText;
    std::string reportPath;
    std::string unplugText;
    std::string midiPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!Take(arg, "--udc", udc) && !Take(arg, "--endpoint", endpointName) &&
            !Take(arg, "--scenario", scenarioText) && !Take(arg, "--report", reportPath) &&
            !Take(arg, "--unplug", unplugText) && !Take(arg, "--midi-port", midiPath)) {
            std::cerr << "qlx-usb-quadrilux: unknown argument " << arg << "\n";
            return 2;
        }
    }
    std::optional<Unplug> unplug;
    if (!unplugText.empty()) {
        unplug = ParseUnplug(unplugText);
        if (!unplug) {
            std::cerr << "qlx-usb-quadrilux: --unplug takes stall+MS or final+MS\n";
            return 2;
        }
    }
    std::string error;
    std::optional<model::Scenario> scenario = model::ParseScenario(scenarioText, &error);
    const auto number = static_cast<std::uint8_t>(
        std::atoi(endpointName.c_str() + std::min<std::size_t>(2, endpointName.size())));
    if (!scenario || (udc.empty() == midiPath.empty()) || reportPath.empty() || number == 0 || number > 15) {
        std::cerr << "qlx-usb-quadrilux: "
                  << (scenario ? "--udc or --midi-port, --report and an endpoint epN... are needed" : error)
                  << "\n";
        return 2;
    }
    struct sigaction action = {};
    action.sa_handler = Stop;  // no SA_RESTART: a blocked read ends with EINTR
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    if (!midiPath.empty()) {
        return RunOnMidiPort(midiPath, *scenario, reportPath);
    }
    const std::string folder = udc.substr(0, udc.rfind('/') + 1);
    Device usb(udc, folder + endpointName, number);

    model::VirtualQuadrilux device(*scenario);
    Figures figures;
    const std::uint64_t t0 = NowNs();
    auto now = [t0] { return NowNs() - t0; };
    bool bound = false;
    auto bind = [&](bool on) {
        if (on ? usb.Attach() : (usb.Detach(), true)) {
            bound = on;
            ++(on ? figures.binds : figures.unbinds);
            std::cerr << "qlx-usb-quadrilux: " << (on ? "on the bus" : "off the bus") << " at "
                      << static_cast<double>(now()) / 1e9 << " s\n";
        }
    };
    bind(true);

    usbgadget::UsbMidiReader reader;
    auto report = [&device, &figures, &reader] { return ReportText(device, reader, figures); };
    // The pull comes from a thread of its own: the main one may sit in a read that never ends.
    // What it reports is the device as it was when the pull was set: it takes nothing after that.
    std::atomic<bool> pulled = false;
    bool pullSet = false;
    auto setPull = [&](const char* after) {
        if (pullSet) {
            return;
        }
        pullSet = true;
        std::cerr << "qlx-usb-quadrilux: pulled off the bus " << unplug->delayNs / 1'000'000 << " ms after "
                  << after << "\n";
        std::thread([&pulled, &reportPath, text = report(), at = NowNs() + unplug->delayNs] {
            SleepUntil(at);
            if (stopping || pulled.exchange(true)) {
                return;
            }
            const int fd = open(reportPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                const std::string when = "unplug_ns=" + std::to_string(NowNs()) + "\n";
                [[maybe_unused]] const bool written =
                    WriteAll(fd, {text.begin(), text.end()}) && WriteAll(fd, {when.begin(), when.end()});
                close(fd);
            }
            raise(SIGKILL);
        }).detach();
    };
    std::vector<std::uint8_t> packet(usbgadget::kPacketSize);
    std::uint64_t linkFreeNs = 0;  // in update mode, when the link has carried what was read
    bool stalled = false;
    while (!stopping) {
        model::VirtualQuadrilux::Mode mode = device.CurrentMode();
        if (mode == model::VirtualQuadrilux::Mode::Rebooting || mode == model::VirtualQuadrilux::Mode::Gone) {
            if (bound) {
                bind(false);
            }
            std::optional<std::uint64_t> back = device.NextChange(now());
            if (!back) {
                SleepUntil(NowNs() + 100'000'000ULL);  // gone for good: wait to be stopped
                continue;
            }
            SleepUntil(t0 + *back);
            if (!device.Ports(now()).empty()) {
                bind(true);
            }
            continue;
        }
        if (stalled) {
            SleepUntil(NowNs() + 100'000'000ULL);  // takes nothing more
            continue;
        }
        const bool update = mode == model::VirtualQuadrilux::Mode::Update;
        // A stall at message N takes nothing once N messages of the stream are in: the host's
        // transfer holding message N is never accepted.
        const std::optional<std::size_t> stallAt = device.Config().stallAt;
        if (update && stallAt && device.GetReport().streamMessages >= *stallAt) {
            stalled = true;
            std::cerr << "qlx-usb-quadrilux: takes nothing from message " << *stallAt << " on\n";
            if (unplug && unplug->after == Unplug::After::Stall) {
                setPull("it stopped taking");
            }
            continue;
        }
        const int ep1 = usb.Endpoint();
        if (ep1 < 0) {
            SleepUntil(NowNs() + 1'000'000ULL);  // not configured by the host yet
            continue;
        }
        // The endpoint's buffer holds one packet beyond the one on the link: the next read is
        // queued while the link still carries the last, and the packet it brings waits there.
        const ssize_t got = read(ep1, packet.data(), packet.size());
        if (got <= 0) {
            if (got < 0 && errno != EINTR) {
                SleepUntil(NowNs() + 1'000'000ULL);  // the host is not there yet
            }
            continue;
        }
        // A packet that was waiting when the link came free goes on it at once: the link's time
        // does not take this program's late wake-ups as gaps in the stream.
        const std::uint64_t arrived = now();
        if (update && linkFreeNs > arrived) {
            SleepUntil(t0 + linkFreeNs);
        }
        const std::uint64_t at = update ? std::max(arrived, linkFreeNs) : now();
        std::vector<std::vector<std::uint8_t>> messages;
        const std::size_t midi = reader.Feed({packet.data(), static_cast<std::size_t>(got)}, messages);
        figures.receivedBytes += midi;
        if (update && midi > 0 && device.Config().bytesPerSecond > 0) {
            if (figures.streamBytes == 0) {
                figures.streamStartNs = at;
            }
            const std::uint64_t carry = midi * 1'000'000'000ULL / device.Config().bytesPerSecond;
            linkFreeNs = (linkFreeNs > at ? linkFreeNs : at) + carry;
            figures.busyNs += carry;
            figures.streamBytes += midi;
        }
        for (const std::vector<std::uint8_t>& message : messages) {
            model::VirtualQuadrilux::Transfer transfer =
                device.BeginMessage(model::VirtualQuadrilux::PortRole::Main, message.size(), now());
            if (device.CurrentMode() == model::VirtualQuadrilux::Mode::Gone) {
                break;  // vanished as the message started
            }
            if (transfer.accepted) {
                device.MessageDone(model::VirtualQuadrilux::PortRole::Main, message, now());
            }
            if (device.GetReport().complete) {
                figures.streamEndNs = linkFreeNs;
                if (unplug && unplug->after == Unplug::After::Final) {
                    setPull("it took the final message");
                }
            }
        }
    }

    if (pulled.exchange(true)) {
        return 0;  // the pull has the report
    }
    std::ofstream out(reportPath);
    out << report();
    if (bound) {
        bind(false);
    }
    return 0;
}

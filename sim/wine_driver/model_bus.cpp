// The bus as the virtual Quadrilux Pro sees it: an optional plain port first, then the device's
// own ports, which come and go as the model says, then an optional plain port after them; listed
// the way the chosen MIDI stack lists them (stack.h).
//
// winmm counts the ports once per process, so every port that can ever be listed has a slot from
// the start. The classic stack keeps each port in its slot, answering as gone while its device is
// away; a packing stack closes the list up and lists a returning device last, leaving the slots at
// the end empty.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "sim/model/scenario.h"
#include "sim/model/virtual_quadrilux.h"
#include "sim/wine_driver/bus.h"
#include "sim/wine_driver/config.h"

namespace wineqlx {
namespace {

constexpr unsigned kBadDeviceId = 2;  // MMSYSERR_BADDEVICEID
constexpr unsigned kAllocated = 4;    // MMSYSERR_ALLOCATED
constexpr unsigned kRefused = 1;      // MMSYSERR_ERROR
constexpr std::size_t kMaxName = 31;  // what a MIDIOUTCAPS name holds

// What the other program sends: an identity request between two of our messages, MIDI clock
// inside some of them and active sensing between others.
constexpr std::uint8_t kIdentityRequest[] = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
constexpr std::uint8_t kClock = 0xF8;
constexpr std::uint8_t kActiveSensing = 0xFE;
constexpr std::size_t kIdentityAfter = 2;  // our messages before the identity request
constexpr std::size_t kClockEvery = 50;
constexpr std::size_t kSensingEvery = 30;
// Where an output serves one program, the other one holds the returning port this long.
constexpr std::uint64_t kOtherHoldsNs = 3 * model::kNanosPerSecond;

using Quadrilux = model::VirtualQuadrilux;

class ModelBus final : public Bus {
public:
    ModelBus(const DriverConfig& config, model::Scenario scenario, std::string problem)
        : extraPort_(config.extraPort),
          laterPort_(config.laterPort),
          stack_(config.stack),
          seed_(config.seed),
          deviceSlots_(config.deviceAbsent || !problem.empty() ? 0
                       : scenario.secondPortName.empty()       ? 1
                                                               : 2),
          device_(std::move(scenario)),
          problem_(std::move(problem)) {}

    int SlotCount() const override {
        const int count = First() + deviceSlots_ + (laterPort_.empty() ? 0 : 1);
        return count > 0 ? count : 1;  // winmm drops a driver that has no port at all
    }

    std::optional<Listed> AtSlot(int slot, std::uint64_t nowNs) override {
        if (slot < 0) {
            return std::nullopt;
        }
        if (stack_.pack) {
            std::vector<Listed> list = Packed(nowNs);
            const auto index = static_cast<std::size_t>(slot);
            return index < list.size() ? std::optional<Listed>(list[index]) : std::nullopt;
        }
        if (slot < First()) {
            return Listed{PortKey::Extra, extraPort_, 1};
        }
        if (slot == First() + deviceSlots_ && !laterPort_.empty()) {
            return Listed{PortKey::Later, laterPort_, 1};
        }
        std::vector<Listed> ports = DevicePorts(nowNs);
        const auto index = static_cast<std::size_t>(slot - First());
        if (slot >= First() + deviceSlots_ || index >= ports.size()) {
            return std::nullopt;
        }
        return ports[index];
    }

    std::optional<std::string> NameOf(PortKey key, unsigned incarnation, std::uint64_t nowNs) override {
        if (key == PortKey::Extra) {
            return extraPort_;
        }
        if (key == PortKey::Later) {
            return laterPort_;
        }
        for (const Listed& port : DevicePorts(nowNs)) {
            if (port.key == key && port.incarnation == incarnation) {
                return port.name;
            }
        }
        return std::nullopt;
    }

    unsigned Open(PortKey key, unsigned incarnation, std::uint64_t nowNs) override {
        if (key == PortKey::Extra || key == PortKey::Later) {
            return 0;
        }
        if (!NameOf(key, incarnation, nowNs)) {
            return kBadDeviceId;
        }
        if (key == PortKey::Main && heldByOther_ == incarnation && !stack_.shared && nowNs < heldUntilNs_) {
            return kAllocated;
        }
        switch (device_.Open(Role(key), incarnation, nowNs)) {
            case Quadrilux::OpenResult::Ok:
                return 0;
            case Quadrilux::OpenResult::Busy:
                return kAllocated;
            case Quadrilux::OpenResult::Gone:
                break;
        }
        return kBadDeviceId;
    }

    void Close(PortKey key, std::uint64_t nowNs) override {
        if (IsDevice(key)) {
            device_.Close(Role(key), nowNs);
        }
    }

    LongPlan BeginLong(PortKey key, std::size_t length, std::uint64_t nowNs) override {
        if (!IsDevice(key)) {
            return {};
        }
        const Quadrilux::Transfer transfer = device_.BeginMessage(Role(key), length, nowNs);
        if (!transfer.accepted) {
            return {kRefused, 0};
        }
        return {0, transfer.durationNs};
    }

    void LongDone(PortKey key, std::span<const std::uint8_t> bytes, std::uint64_t nowNs) override {
        if (!IsDevice(key)) {
            return;
        }
        if (key != PortKey::Main || !stack_.secondClient || !stack_.shared) {
            device_.MessageDone(Role(key), bytes, nowNs);
            return;
        }
        // A shared output merges the other program's bytes into ours: real-time bytes may go
        // anywhere, a message of its own only between two of ours.
        const std::size_t ours = ourMessages_++;
        if (ours % kClockEvery == 0 && bytes.size() > 2) {
            std::vector<std::uint8_t> merged(bytes.begin(), bytes.end());
            merged.insert(merged.begin() + static_cast<std::ptrdiff_t>(merged.size() / 2), kClock);
            ++otherRealtime_;
            device_.MessageDone(Role(key), merged, nowNs);
        } else {
            device_.MessageDone(Role(key), bytes, nowNs);
        }
        if (ours == kIdentityAfter - 1) {
            device_.OtherTraffic(Role(key), kIdentityRequest, nowNs);
            ++otherMessages_;
        }
        if (ours % kSensingEvery == kSensingEvery - 1) {
            const std::uint8_t between[] = {kActiveSensing, kClock};
            device_.OtherTraffic(Role(key), between, nowNs);
            otherRealtime_ += 2;
        }
    }

    void ShortMessage(PortKey, std::uint32_t, std::uint64_t) override {}

    void Reset(PortKey key, std::size_t aborted, std::uint64_t nowNs) override {
        if (!IsDevice(key)) {
            return;
        }
        for (std::size_t i = 0; i < aborted; ++i) {
            device_.MessageAborted(Role(key), nowNs);
        }
    }

    std::string Report(std::uint64_t nowNs) override {
        if (!problem_.empty()) {
            return "verdict: bad scenario: " + problem_ + "\n";
        }
        DevicePorts(nowNs);  // let a reboot that has run out show in the mode, and a port be published
        const Quadrilux::Report r = device_.GetReport();
        char counts[640];
        std::snprintf(counts, sizeof(counts),
                      "mode: %s\nheaders: %d\nswitches: %d\nopens: %d\nbusy refusals: %d\n"
                      "stream messages: %zu\nstream bytes: %zu\naborted messages: %d\n"
                      "second port messages: %d\ncomplete: %s\nreal-time bytes: %zu\nother messages: %d\n"
                      "second client: %zu real-time bytes, %d messages sent\n",
                      model::ModeName(r.mode), r.headersReceived, r.switches, r.opens, r.busyRefusals,
                      r.streamMessages, r.streamBytes, r.abortedMessages, r.secondPortMessages,
                      r.complete ? "yes" : "no", r.realtimeBytes, r.otherMessages, otherRealtime_,
                      otherMessages_);
        std::string text = "verdict: " + r.verdict + "\n" + counts + "stack: " + DescribeStack(stack_) + "\n";
        for (const std::string& line : published_) {
            text += line + "\n";
        }
        return text;
    }

private:
    int First() const { return extraPort_.empty() ? 0 : 1; }
    static bool IsDevice(PortKey key) { return key == PortKey::Main || key == PortKey::Second; }
    static Quadrilux::PortRole Role(PortKey key) {
        return key == PortKey::Second ? Quadrilux::PortRole::Second : Quadrilux::PortRole::Main;
    }

    std::string Named(const std::string& name, unsigned incarnation) const {
        std::string shown = name;
        if (stack_.climb && incarnation > 1 && stack_.prefix != StackSettings::Prefix::None) {
            shown = std::to_string(incarnation) +
                    (stack_.prefix == StackSettings::Prefix::Spaced ? " - " : "- ") + name;
        }
        if (shown.size() > kMaxName) {
            shown.resize(kMaxName);
        }
        return shown;
    }

    // The device's ports that are listed now, in the device's own order.
    std::vector<Listed> DevicePorts(std::uint64_t nowNs) {
        if (deviceSlots_ == 0) {
            return {};
        }
        std::vector<Listed> listed;
        for (const Quadrilux::Port& port : device_.Ports(nowNs)) {
            if (!Published(port.incarnation, nowNs)) {
                continue;
            }
            const PortKey key = port.role == Quadrilux::PortRole::Second ? PortKey::Second : PortKey::Main;
            listed.push_back(Listed{key, Named(port.name, port.incarnation), port.incarnation});
            if (key == PortKey::Main && stack_.secondClient && port.incarnation > 1 &&
                heldByOther_ != port.incarnation) {
                // The other program takes the returning port the moment it appears.
                heldByOther_ = port.incarnation;
                heldUntilNs_ = nowNs + kOtherHoldsNs;
                if (stack_.shared) {
                    device_.Open(Role(key), port.incarnation, nowNs);
                }
            }
        }
        return listed;
    }

    // A device there before the process started is listed from the start; every later arrival
    // is listed at once, or once the stack has published it.
    bool Published(unsigned incarnation, std::uint64_t nowNs) {
        const std::uint64_t arrived = device_.ArrivedAtNs();
        if (!stack_.publishLate || (incarnation == 1 && arrived == 0)) {
            return true;
        }
        const std::uint64_t delay = PublishDelayNs(seed_, incarnation);
        if (nowNs < arrived + delay) {
            return false;
        }
        if (publishedIncarnation_ != incarnation) {
            publishedIncarnation_ = incarnation;
            char line[128];
            std::snprintf(line, sizeof(line),
                          "published: appearance %u, %llu ms after its arrival (seed %llu)", incarnation,
                          static_cast<unsigned long long>(delay / model::kNanosPerMilli),
                          static_cast<unsigned long long>(seed_));
            published_.emplace_back(line);
        }
        return true;
    }

    // The packed list: the plain ports, and the device's wherever it was listed last.
    std::vector<Listed> Packed(std::uint64_t nowNs) {
        std::vector<Listed> list;
        if (!extraPort_.empty()) {
            list.push_back(Listed{PortKey::Extra, extraPort_, 1});
        }
        std::vector<Listed> device = DevicePorts(nowNs);
        const bool returned = !device.empty() && device.front().incarnation > 1;
        if (!returned) {
            list.insert(list.end(), device.begin(), device.end());
        }
        if (!laterPort_.empty()) {
            list.push_back(Listed{PortKey::Later, laterPort_, 1});
        }
        if (returned) {
            list.insert(list.end(), device.begin(), device.end());
        }
        return list;
    }

    std::string extraPort_;
    std::string laterPort_;
    StackSettings stack_;
    std::uint64_t seed_;
    int deviceSlots_;
    Quadrilux device_;
    std::string problem_;
    unsigned heldByOther_ = 0;  // the incarnation of the main port the other program opened
    std::uint64_t heldUntilNs_ = 0;
    unsigned publishedIncarnation_ = 0;
    std::vector<std::string> published_;
    std::size_t ourMessages_ = 0;
    std::size_t otherRealtime_ = 0;
    int otherMessages_ = 0;
};

}  // namespace

std::unique_ptr<Bus> MakeBus(const DriverConfig& config) {
    if (!config.stackProblem.empty()) {
        return std::make_unique<ModelBus>(config, model::Scenario{}, "stack " + config.stackProblem);
    }
    std::string problem;
    std::optional<model::Scenario> scenario = model::ParseScenario(config.scenario, &problem);
    if (!scenario) {
        return std::make_unique<ModelBus>(config, model::Scenario{},
                                          problem.empty() ? "unreadable" : problem);
    }
    return std::make_unique<ModelBus>(config, *scenario, std::string());
}

}  // namespace wineqlx

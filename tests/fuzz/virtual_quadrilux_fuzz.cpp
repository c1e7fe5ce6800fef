// The virtual controller reading whatever reaches it: a scenario text of the input's choosing, then
// messages of ours and other senders' traffic cut from the rest, in normal and in update mode. It
// never reads past a message, and counts no more bytes than it was given.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "sim/model/scenario.h"
#include "sim/model/virtual_quadrilux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    std::size_t split = 0;
    while (split < input.size() && input[split] != 0) {
        ++split;
    }
    const std::string_view text(reinterpret_cast<const char*>(data), split);
    std::optional<model::Scenario> scenario = model::ParseScenario(text);
    if (!scenario) {
        scenario = model::Scenario{};
    }
    model::VirtualQuadrilux device(*scenario);
    using Role = model::VirtualQuadrilux::PortRole;
    std::uint64_t now = 0;
    std::size_t given = 0;
    std::size_t at = split < input.size() ? split + 1 : input.size();
    bool other = false;
    while (at < input.size()) {
        std::size_t end = at;
        while (end < input.size() && input[end] != 0xF7) {
            ++end;
        }
        end = end < input.size() ? end + 1 : end;
        const std::span<const std::uint8_t> piece = input.subspan(at, end - at);
        given += piece.size();
        if (other) {
            device.OtherTraffic(Role::Main, piece, now);
        } else {
            device.BeginMessage(Role::Main, piece.size(), now);
            device.MessageDone(Role::Main, piece, now);
        }
        other = !piece.empty() && (piece.front() & 1U) != 0;
        now += 1'000'000'000;  // past any boot time the text can ask for in a second's steps
        device.Ports(now);
        at = end;
    }
    const model::VirtualQuadrilux::Report report = device.GetReport();
    if (report.streamBytes + report.realtimeBytes > given) {
        std::abort();
    }
    return 0;
}

#include "sim/usb_gadget/descriptors.h"

#include <initializer_list>
#include <string_view>

namespace usbgadget {
namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

// One at a time: g++ 12 takes a block insert of a short list for an overrun.
void Append(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
    for (std::uint8_t byte : bytes) {
        out.push_back(byte);
    }
}

constexpr std::uint8_t kDevice = 1;
constexpr std::uint8_t kConfiguration = 2;
constexpr std::uint8_t kString = 3;
constexpr std::uint8_t kInterface = 4;
constexpr std::uint8_t kEndpoint = 5;
constexpr std::uint8_t kClassInterface = 0x24;
constexpr std::uint8_t kClassEndpoint = 0x25;
constexpr std::uint8_t kAudio = 1;
constexpr std::uint8_t kAudioControl = 1;
constexpr std::uint8_t kMidiStreaming = 3;
constexpr std::uint8_t kBulk = 2;

constexpr std::string_view kStrings[] = {"Quadrilux", kProduct, "QLX0001", "Quadrilux Pro MIDI"};

}  // namespace

std::vector<std::uint8_t> DeviceDescriptors(std::uint8_t endpoint) {
    std::vector<std::uint8_t> config = {9, kConfiguration, 0, 0, 2, 1, 0, 0x80, 50};
    // Audio control: no units of its own, one streaming interface in its collection.
    Append(config, {9, kInterface, 0, 0, 0, kAudio, kAudioControl, 0, 4});
    Append(config, {9, kClassInterface, 1, 0x00, 0x01, 9, 0, 1, 1});
    // MIDI streaming: one embedded IN jack (what the host sends arrives there), wired to an
    // external OUT jack (the controller itself).
    Append(config, {9, kInterface, 1, 0, 1, kAudio, kMidiStreaming, 0, 0});
    const std::uint16_t streamingTotal = 7 + 6 + 9 + 9 + 5;
    Append(config, {7, kClassInterface, 1, 0x00, 0x01});
    Put16(config, streamingTotal);
    Append(config, {6, kClassInterface, 2, 1, 1, 0});
    Append(config, {9, kClassInterface, 3, 2, 2, 1, 1, 1, 0});
    // The bulk OUT endpoint, in the audio class's 9-byte form, and its one embedded jack.
    Append(config, {9, kEndpoint, endpoint, kBulk});
    Put16(config, kPacketSize);
    Append(config, {0, 0, 0});
    Append(config, {5, kClassEndpoint, 1, 1, 1});
    const auto total = static_cast<std::uint16_t>(config.size());
    config[2] = static_cast<std::uint8_t>(total & 0xFF);
    config[3] = static_cast<std::uint8_t>(total >> 8);

    std::vector<std::uint8_t> out;
    Append(out, {0, 0, 0, 0});  // the format's tag
    for (std::uint8_t byte : config) {
        out.push_back(byte);
    }
    Append(out, {18, kDevice, 0x00, 0x02, 0, 0, 0, 64});
    Put16(out, 0x1209);  // a vendor identifier set aside for testing
    Put16(out, 0x0001);
    Put16(out, 0x0100);
    Append(out, {1, 2, 3, 1});
    return out;
}

std::vector<std::uint8_t> EndpointDescriptor(std::uint8_t endpoint) {
    std::vector<std::uint8_t> out = {1, 0, 0, 0, 7, kEndpoint, endpoint, kBulk};
    Put16(out, kPacketSize);
    out.push_back(0);
    return out;
}

std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index, std::uint16_t maxLength) {
    std::vector<std::uint8_t> out;
    if (index == 0) {
        out = {4, kString, 0x09, 0x04};
    } else if (index <= std::size(kStrings)) {
        const std::string_view text = kStrings[index - 1];
        out = {static_cast<std::uint8_t>(2 + 2 * text.size()), kString};
        for (char c : text) {
            out.push_back(static_cast<std::uint8_t>(c));
            out.push_back(0);
        }
    } else {
        return std::nullopt;
    }
    if (out.size() > maxLength) {
        out.resize(maxLength);
    }
    return out;
}

}  // namespace usbgadget

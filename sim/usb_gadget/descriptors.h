// What the virtual controller tells the host about itself: a full-speed USB-MIDI 1.0 device (an
// audio control interface and a MIDI streaming interface with one embedded jack behind a bulk OUT
// endpoint), in the forms gadgetfs takes them.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace usbgadget {

// The OUT endpoint's packet size: the usual one of full-speed MIDI devices.
inline constexpr std::uint16_t kPacketSize = 64;
inline constexpr const char* kProduct = "Quadrilux Pro";

// Written to the controller's gadgetfs file: the configuration (with the class's own descriptors)
// and the device descriptor. `endpoint` is the OUT endpoint's number.
std::vector<std::uint8_t> DeviceDescriptors(std::uint8_t endpoint);
// Written to the endpoint's file before it is used.
std::vector<std::uint8_t> EndpointDescriptor(std::uint8_t endpoint);
// The string descriptor the host asks for (0: the languages), cut to `maxLength`; nullopt for an
// index the device does not have.
std::optional<std::vector<std::uint8_t>> StringDescriptor(std::uint8_t index, std::uint16_t maxLength);

}  // namespace usbgadget

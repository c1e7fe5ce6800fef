// USB-MIDI 1.0 event packets on the virtual controller's OUT endpoint, turned back into the SysEx
// messages the host's driver cut into them. Reads may end anywhere: a packet split between two
// reads is joined again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace usbgadget {

class UsbMidiReader {
public:
    // The longest message kept; a longer one is thrown away whole and counted as damaged.
    static constexpr std::size_t kMaxMessage = 65536;

    // What a packet carried.
    struct Event {
        bool starts = false;  // its first MIDI byte is the 0xF0 of a message
        std::size_t midiBytes = 0;
    };

    // Takes the bytes of one read; every message completed by them is appended to `done`. Returns
    // the MIDI bytes the read carried (SysEx and everything else).
    std::size_t Feed(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& done);
    // The same for plain MIDI bytes (a raw MIDI port's), without the packets around them.
    std::size_t FeedMidi(std::span<const std::uint8_t> bytes, std::vector<std::vector<std::uint8_t>>& done);

    // A message has begun and not ended.
    bool InMessage() const { return inMessage_; }
    std::size_t MessageBytes() const { return message_.size(); }
    // Messages that broke off (a new 0xF0, a status byte or a packet that does not belong) or ran
    // too long; packets of other cables or kinds that were skipped.
    std::size_t Damaged() const { return damaged_; }
    std::size_t Skipped() const { return skipped_; }

private:
    void Packet(const std::uint8_t* packet, std::vector<std::vector<std::uint8_t>>& done, std::size_t& midi);
    void Byte(std::uint8_t byte, std::vector<std::vector<std::uint8_t>>& done);

    std::array<std::uint8_t, 4> partial_{};
    std::size_t partialLength_ = 0;
    std::vector<std::uint8_t> message_;
    bool inMessage_ = false;
    bool overflow_ = false;
    std::size_t damaged_ = 0;
    std::size_t skipped_ = 0;
};

// The packets the host's driver sends for a SysEx message on cable 0 (for tests and measurements).
std::vector<std::uint8_t> SysExPackets(std::span<const std::uint8_t> message);

}  // namespace usbgadget

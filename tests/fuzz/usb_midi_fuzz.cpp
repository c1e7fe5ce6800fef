// Arbitrary bytes on the virtual controller's OUT endpoint (or its raw MIDI port), read in pieces
// of sizes the input picks: the reader never keeps more than its limit, and everything it delivers
// is a whole SysEx.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "sim/usb_gadget/usb_midi.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t piece = data[0] % 70 + 1;
    usbgadget::UsbMidiReader reader;
    usbgadget::UsbMidiReader plain;
    std::vector<std::vector<std::uint8_t>> done;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t n = size - at < piece ? size - at : piece;
        reader.Feed({data + at, n}, done);
        plain.FeedMidi({data + at, n}, done);
        if (reader.MessageBytes() > usbgadget::UsbMidiReader::kMaxMessage ||
            plain.MessageBytes() > usbgadget::UsbMidiReader::kMaxMessage) {
            std::abort();
        }
    }
    for (const auto& message : done) {
        if (message.size() < 2 || message.front() != 0xF0 || message.back() != 0xF7) {
            std::abort();
        }
        for (std::size_t i = 1; i + 1 < message.size(); ++i) {
            if (message[i] >= 0x80) {
                std::abort();
            }
        }
    }
    return 0;
}

// Arbitrary text where the kernel's /proc/asound files are read (the sequencer's client list, the
// card list, a raw MIDI device's record), through the parsers that find who holds a port. Every
// parse ends within the text, and what it finds is what the text says.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host/alsa/port_access.h"
#include "tests/fuzz/check.h"

using fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto clients = alsaports::ParseSeqClients(text);
    for (const alsaports::SeqClient& client : clients) {
        Check(client.client >= 0 && client.name.size() <= size);
        for (const alsaports::SeqPort& port : client.ports) {
            Check(port.port >= 0 && port.connectedFrom.size() <= size);
        }
    }
    for (int card : {0, 3, 20}) {
        const alsaports::RawPort port{card, 0, 1, "Quadrilux Pro", "Quadrilux Pro MIDI 1"};
        if (const auto address = alsaports::SeqAddressOf(clients, port)) {
            Check(address->second == 1);
        }
    }
    for (const alsaports::CardEntry& card : alsaports::ParseCards(text)) {
        Check(card.card >= 0 && card.name.size() <= size);
    }
    if (const auto owner = alsaports::RawMidiOutputOwner(text, 0)) {
        Check(*owner >= 0);
    }
    return 0;
}

// The ALSA port source's view of the system's MIDI outputs: one entry per raw MIDI output
// subdevice, named as WinMM would name the device, in a stable order.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace alsaports {

// Where a port is (hw:card,device,subdevice) and what ALSA calls it: the card's name and the
// subdevice's (the device's when the subdevice has none), as `amidi -l` and `aconnect -l` show them.
struct RawPort {
    int card = 0;
    int device = 0;
    int subdevice = 0;
    std::string cardName;
    std::string portName;

    bool SameKey(const RawPort& other) const {
        return card == other.card && device == other.device && subdevice == other.subdevice &&
               cardName == other.cardName && portName == other.portName;
    }
};

// The longest name WinMM hands out (its name field holds 31 characters and a terminator).
inline constexpr std::size_t kMaxNameLength = 31;

// The name a user recognises the port by: the port's own name when it already carries the card's
// ("Quadrilux Pro MIDI 1" on card "Quadrilux Pro") within the length WinMM keeps, otherwise
// "card port". Bytes that are not
// printable ASCII become '?', and the name is cut to kMaxNameLength, the card's name first.
std::string ComposeName(std::string_view cardName, std::string_view portName);

// Sorts a scan into listing order: card, device, subdevice.
void SortPorts(std::vector<RawPort>& ports);

// The WinMM names of a listing, in its order: a second port of the same name is "2- name", as
// WinMM tells identical devices apart; the cut to kMaxNameLength keeps the number.
std::vector<std::string> ListingNames(const std::vector<RawPort>& listing);

// Brings the listing in line with a new scan, keeping the order of the ports that stay: ports that
// left are taken out, ports that came are added at the end in scan order. `stale` marks listed
// ports known to be dead (a write found the device gone): they count as left, even when a port of
// the same key is in the scan (the device came back between two scans).
struct ListingChange {
    std::vector<std::size_t> removed;  // positions in the old listing
    std::vector<RawPort> added;        // appended, in this order
};
ListingChange UpdateListing(std::vector<RawPort>& listing, const std::vector<bool>& stale,
                            std::vector<RawPort> scan);

}  // namespace alsaports

// Arbitrary card and port names, as a USB device's strings reach ALSA, through the port source's
// naming and numbering. Input: card names and port names alternating, separated by 0 bytes. Every
// name comes out printable, at most 31 characters, and holds the card's name whenever that fits.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/alsa/port_list.h"
#include "tests/fuzz/check.h"

namespace {

using fuzz::Check;

bool Printable(const std::string& text) {
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            parts.emplace_back();
        } else {
            parts.back() += static_cast<char>(data[i]);
        }
    }
    std::vector<alsaports::RawPort> listing;
    for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
        listing.push_back(alsaports::RawPort{static_cast<int>(i), 0, 0, parts[i], parts[i + 1]});
        const std::string name = alsaports::ComposeName(parts[i], parts[i + 1]);
        Check(name.size() <= alsaports::kMaxNameLength && Printable(name));
        if (Printable(parts[i]) && !parts[i].empty() && parts[i].size() <= alsaports::kMaxNameLength) {
            Check(name.find(parts[i]) != std::string::npos);
        }
    }
    const std::vector<std::string> names = alsaports::ListingNames(listing);
    Check(names.size() == listing.size());
    for (const std::string& name : names) {
        Check(name.size() <= alsaports::kMaxNameLength && Printable(name));
    }
    std::vector<bool> stale(listing.size(), size % 2 == 1);
    std::vector<alsaports::RawPort> scan(listing.begin(),
                                         listing.begin() + static_cast<std::ptrdiff_t>(listing.size() / 2));
    std::vector<alsaports::RawPort> updated = listing;
    alsaports::ListingChange change = alsaports::UpdateListing(updated, stale, scan);
    Check(updated.size() == listing.size() - change.removed.size() + change.added.size());
    return 0;
}

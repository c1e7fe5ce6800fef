#include "platform/host/alsa/port_list.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace alsaports {
namespace {

std::string Printable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            c = '?';
        }
    }
    return out;
}

}  // namespace

std::string ComposeName(std::string_view cardName, std::string_view portName) {
    const std::string card = Printable(cardName);
    const std::string port = Printable(portName);
    std::string name;
    const std::size_t cardInPort = card.empty() ? 0 : port.find(card);
    if (cardInPort != std::string::npos && cardInPort + card.size() <= kMaxNameLength) {
        name = port.empty() ? card : port;
    } else if (port.empty()) {
        name = card;
    } else {
        name = card + " " + port;
    }
    if (name.size() > kMaxNameLength) {
        name.resize(kMaxNameLength);
    }
    return name;
}

void SortPorts(std::vector<RawPort>& ports) {
    std::stable_sort(ports.begin(), ports.end(), [](const RawPort& a, const RawPort& b) {
        return std::tie(a.card, a.device, a.subdevice) < std::tie(b.card, b.device, b.subdevice);
    });
}

std::vector<std::string> ListingNames(const std::vector<RawPort>& listing) {
    std::vector<std::string> names;
    std::map<std::string, int> seen;
    for (const RawPort& port : listing) {
        std::string name = ComposeName(port.cardName, port.portName);
        const int count = ++seen[name];
        if (count > 1) {
            name.insert(0, std::to_string(count) + "- ");
            if (name.size() > kMaxNameLength) {
                name.resize(kMaxNameLength);
            }
        }
        names.push_back(std::move(name));
    }
    return names;
}

ListingChange UpdateListing(std::vector<RawPort>& listing, const std::vector<bool>& stale,
                            std::vector<RawPort> scan) {
    SortPorts(scan);
    ListingChange change;
    std::vector<RawPort> kept;
    for (std::size_t i = 0; i < listing.size(); ++i) {
        const bool dead = i < stale.size() && stale[i];
        const bool present = std::any_of(scan.begin(), scan.end(),
                                         [&](const RawPort& port) { return port.SameKey(listing[i]); });
        if (dead || !present) {
            change.removed.push_back(i);
        } else {
            kept.push_back(listing[i]);
        }
    }
    for (RawPort& port : scan) {
        const bool listed =
            std::any_of(kept.begin(), kept.end(), [&](const RawPort& old) { return old.SameKey(port); });
        if (!listed) {
            change.added.push_back(port);
            kept.push_back(std::move(port));
        }
    }
    listing = std::move(kept);
    return change;
}

}  // namespace alsaports

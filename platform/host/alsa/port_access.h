// Why a raw MIDI port cannot be opened, in the words a user acts on: which program holds a busy
// port (as the system tells it: the processes' open files and the kernel's own record under /proc,
// and the sequencer's subscriptions), and what to do about a port or card this user may not open.
// Everything here reads files under a root given to it, so that tests hand it a tree of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/alsa/port_list.h"

namespace alsaports {

// An open refused for permission right after a device came is tried again this long before it
// counts: the kernel makes a node before udev has given it its group and access.
inline constexpr std::uint64_t kAccessGraceNs = 2'000'000'000;
// How often such an open is tried again meanwhile.
inline constexpr std::uint32_t kAccessRetryMs = 100;

// The whole text of a file, or "" where it cannot be read (a process or a card gone meanwhile).
std::string Slurp(const std::filesystem::path& path);

// Whether an open's error (-errno) means this user may not open the node: -EACCES or -EPERM.
bool Refused(int error);

// The raw MIDI node of a port: /dev/snd/midiC<card>D<device>.
std::string NodePath(const RawPort& port);
// hw:card,device,subdevice
std::string Where(const RawPort& port);

// From the kernel's /proc/asound/card<N>/midi<D>: the process that opened output subdevice
// `subdevice` ("Owner PID"), if it is open. The number is the opener's; a sequencer subscription
// opens the port in the kernel on behalf of the program that made it, which may have ended since.
std::optional<int> RawMidiOutputOwner(std::string_view procText, int subdevice);

// One sequencer client as /proc/asound/seq/clients lists it.
struct SeqPort {
    int port = 0;
    std::vector<std::pair<int, int>> connectedFrom;  // client:port of each sender subscribed to it
};
struct SeqClient {
    int client = 0;
    std::string name;
    bool kernel = false;
    std::vector<SeqPort> ports;
};
std::vector<SeqClient> ParseSeqClients(std::string_view procText);

// The sequencer client and port that stand for a raw MIDI port (snd-seq-midi: client 16 + 8 * card
// for the first 14 cards, port 32 * device + subdevice), found in the list by its card's name for
// the others.
std::optional<std::pair<int, int>> SeqAddressOf(const std::vector<SeqClient>& clients, const RawPort& port);

// One card of /proc/asound/cards: its number and its name (what snd_ctl_card_info_get_name gives).
struct CardEntry {
    int card = 0;
    std::string name;
};
std::vector<CardEntry> ParseCards(std::string_view procText);

// Where the system's files are, and what the sequencer itself says of a client (its process, where
// the sequencer can be asked: 0 when not).
struct SystemFiles {
    std::string proc = "/proc";
    int self = 0;  // this process, never named as the holder
    std::function<int(int client)> seqClientPid;
};

// One line for the user: the port, and who holds it where the system tells it, or that another
// program does.
std::string DescribeBusyPort(const RawPort& port, const SystemFiles& files);

// What the user does about devices this user may not open.
std::string AccessRemedy(const std::string& user);
// The line for a port whose node refuses this user.
std::string DescribeDeniedPort(const RawPort& port, int error, const std::string& user);

// A card the system has that this user may not open (its control node refuses it), as a scan finds
// it: the card's number and name, the node and the error.
struct DeniedCard {
    int card = 0;
    std::string name;
    std::string path;
    int error = 0;  // -errno
};
// The report for such a card, once, instead of asking again and again to connect it.
std::string DescribeDeniedCard(const DeniedCard& card, const std::string& user);

}  // namespace alsaports

// Which Windows MIDI stack the Wine tier's driver behaves like. Every behaviour in which Windows
// 11's new MIDI stack differs from the classic WinMM drivers is a setting of its own, so that a
// run can turn one on alone and a failing run names the behaviour; a profile is a set of them.
//
//   QLX_WINE_STACK=PROFILE[,SETTING|+SETTING|-SETTING]...
//
// Profiles: "classic" (WinMM drivers before 2026), "wms" (the new stack in 2026 before its
// November update), "wms-nov2026" (after it). "+x" or "x" turns a setting on, "-x" off.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace wineqlx {

struct StackSettings {
    // done-in-call: midiOutLongMsg writes the message and waits; MOM_DONE (and the event of
    // CALLBACK_EVENT) comes on the caller's thread before the call returns.
    bool doneInCall = false;
    // timeout=TIME: a long message not done by then fails with MMSYSERR_ERROR, without MOM_DONE
    // and with its header not done; the connection is stalled from then on (later sends fail at
    // once), and the service delivers the message late, trying again every second. 0: no timeout.
    std::uint64_t timeoutNs = 0;
    // shut=N: N timeouts in a row shut the device's output (0: never).
    int shutAfter = 0;
    // removal: once the device left, every call on an open handle but midiOutClose answers
    // MMSYSERR_NODRIVER, and the close sends no MOM_CLOSE.
    bool removal = false;
    // handback: a device that leaves hands its queued long messages back as done, unsent.
    bool handback = false;
    // publish-late: a port appears 0.5 to 10 s after its device arrived (seeded), not at once.
    bool publishLate = false;
    // pack: the port list closes up when a device leaves, and a device that returns is listed
    // last; otherwise every port keeps its place, answering as gone while its device is away.
    bool pack = false;
    // prefix=none|dash|spaced: how a port number in front of a name is written, "2- Name" or
    // "2 - Name"; climb: the number climbs on every return of the device ("2", "3", ...).
    enum class Prefix { None, Dash, Spaced };
    Prefix prefix = Prefix::None;
    bool climb = false;
    // shared: an output serves every program at once; no open is refused as taken.
    bool shared = false;
    // second-client: another program on the system, not the stack itself (so no profile has it):
    // it opens the device's returning port the moment it appears (where outputs are not shared,
    // that keeps everyone else out for 3 s), and on a shared output it sends MIDI clock and active
    // sensing between and inside our messages and a short SysEx of its own between two of ours.
    bool secondClient = false;
    // handle-lookups: a capability request made through an open handle is refused, as it is for
    // 32-bit programs on the new stack before November 2026 (its driver overwrites what WinMM keeps
    // behind the handle). Only a 32-bit driver acts on it.
    bool handleLookupsFail = false;
};

// The settings of a profile and changes to them; nullopt, and the reason in *error, for a text
// that names an unknown profile or setting.
std::optional<StackSettings> ParseStack(std::string_view text, std::string* error = nullptr);

// The settings that are on, in the text form ParseStack reads ("done-in-call,timeout=1s,...").
std::string DescribeStack(const StackSettings& settings);

// Seeded, so that a run can be replayed: the delay of the `arrival`-th appearance of a device.
std::uint64_t PublishDelayNs(std::uint64_t seed, unsigned arrival);

}  // namespace wineqlx

// The ALSA port source of the stand-in's WinMM: the system's raw MIDI outputs become WinMM output
// ports (beside or instead of the simulated devices), a long message sent to one is written to
// the device and done once the device has taken it, and ports that come and go are announced as
// device changes. What ALSA itself does sits behind two functions (scan, open), so that all of this
// runs on the stand-in's virtual clock in tests.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/host/alsa/port_access.h"
#include "platform/host/alsa/port_list.h"
#include "platform/host/alsa/sysex_sender.h"

namespace alsaports {

struct System {
    // Every raw MIDI output subdevice there is now.
    std::function<std::vector<RawPort>()> scan;
    // Opens one for writing; null, with -errno in *error, when it cannot (-EBUSY: another program
    // holds it; -EACCES: this user may not).
    std::function<std::unique_ptr<RawOutput>(const RawPort& port, int* error)> open;
    // The cards there are that this user may not open, besides those the scan listed (null: none
    // are looked for).
    std::function<std::vector<DeniedCard>(const std::vector<RawPort>& scanned)> denied;
    // The line for a port another program holds, naming it where the system tells (null: "another
    // program").
    std::function<std::string(const RawPort& port)> describeBusy;
    // Where lines for the person go (each may hold several lines); null: the trace only.
    std::function<void(const std::string& text)> notice;
    // The user's login name, for the remedy of a port this user may not open.
    std::string user;
};

// A card this user may not open, and whether it has refused long enough to count (kAccessGraceNs
// since it was first seen refusing).
struct DeniedState {
    DeniedCard card;
    bool settled = false;
};

class PortDevice;

class PortSource : public std::enable_shared_from_this<PortSource> {
public:
    explicit PortSource(System system);
    ~PortSource();
    PortSource(const PortSource&) = delete;
    PortSource& operator=(const PortSource&) = delete;

    // Scans again and brings WinMM's ports in line with what is there, then announces each port
    // that left (DBT_DEVICEREMOVECOMPLETE) and each that came (DBT_DEVICEARRIVAL). The first scan
    // announces nothing: those ports were there before the program. Returns whether anything changed.
    bool Rescan();
    // The WinMM port ids of the listing, in its order.
    std::vector<int> PortIds();
    // Takes every port out of WinMM (the source is being shut down).
    void RemoveAll();

    // The cards this user may not open, as of the last scan.
    std::vector<DeniedState> Denied();

    // Internal: a port's device found it dead (a write failed).
    void MarkStale(int portId);

private:
    void NoteDenied(std::vector<DeniedCard> cards);  // mutex_ held

    System system_;
    std::mutex mutex_;  // one rescan at a time, and the listing; taken before the stand-in's lock
    std::vector<RawPort> listing_;
    std::vector<int> ids_;
    std::vector<bool> stale_;
    std::vector<std::shared_ptr<PortDevice>> devices_;
    // Cards refusing this user, with the time each was first seen refusing.
    std::vector<std::pair<DeniedCard, std::uint64_t>> denied_;
    bool scanned_ = false;
};

}  // namespace alsaports

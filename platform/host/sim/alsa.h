// Control surface of the ALSA port source: WinMM's output ports taken from the system's raw MIDI
// outputs (the terminal program's --alsa) instead of the simulated devices.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sim {

// Lists the system's raw MIDI outputs as WinMM output ports from now on, keeps the list in line as
// devices come and go (announced as device changes), and writes long messages to the devices. On
// the real clock only. False, with the reason, when this build or this system has no ALSA.
bool AttachAlsaPorts(std::string* error);
// Stops watching and takes the ports out again (before the program ends).
void DetachAlsaPorts();

// Lines for the person, as they come: who holds a port that could not be opened, or why this user
// may not open it (each text may hold several lines). Without a sink they go to the trace only.
void SetAlsaNoticeSink(std::function<void(const std::string&)> sink);

// A card there is that this user may not open (its control node refuses it): its number and name,
// whether it has refused for long enough to count (alsaports::kAccessGraceNs: right after a
// plug-in, udev may not have given the node its access yet), and the report for the person.
struct AlsaDeniedCard {
    int card = 0;
    std::string name;
    bool settled = false;
    std::string report;
};
// Looks at the system again now and returns those cards (none without ALSA attached).
std::vector<AlsaDeniedCard> AlsaDeniedCards();

}  // namespace sim

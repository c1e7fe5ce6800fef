// Control surface of the ALSA port source: WinMM's output ports taken from the system's raw MIDI
// outputs (the terminal program's --alsa) instead of the simulated devices.
#pragma once

#include <string>

namespace sim {

// Lists the system's raw MIDI outputs as WinMM output ports from now on, keeps the list in line as
// devices come and go (announced as device changes), and writes long messages to the devices. On
// the real clock only. False, with the reason, when this build or this system has no ALSA.
bool AttachAlsaPorts(std::string* error);
// Stops watching and takes the ports out again (before the program ends).
void DetachAlsaPorts();

}  // namespace sim

// Builds without ALSA (no libasound2-dev where they were made): the option is there, and says so.
#include "platform/host/sim/alsa.h"

namespace sim {

bool AttachAlsaPorts(std::string* error) {
    *error = "this build has no ALSA support (it was built without libasound2-dev)";
    return false;
}

void DetachAlsaPorts() {}

// By value, as the ALSA build takes it to keep; without ALSA there is nothing to tell.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void SetAlsaNoticeSink(std::function<void(const std::string&)> /*sink*/) {}

std::vector<AlsaDeniedCard> AlsaDeniedCards() { return {}; }

}  // namespace sim

#include "platform/host/alsa/sysex_sender.h"

#include <algorithm>
#include <cerrno>

namespace alsaports {

SendOutcome SendSysEx(RawOutput& output, std::span<const std::uint8_t> message,
                      const std::atomic<bool>& cancel) {
    std::size_t written = 0;
    while (!cancel.load()) {
        if (written < message.size()) {
            const long taken = output.Write(message.subspan(written));
            if (taken == -EINTR) {
                continue;  // interrupted before it took anything: the port is still there
            }
            if (taken < 0) {
                return SendOutcome::Gone;
            }
            written += std::min(static_cast<std::size_t>(taken), message.size() - written);
            if (written < message.size()) {
                output.Wait(kLookAgainMs);
            }
            continue;
        }
        const long unsent = output.Unsent();
        if (unsent == -EINTR) {
            continue;
        }
        if (unsent < 0) {
            return SendOutcome::Gone;
        }
        if (unsent > 0) {
            output.Wait(kLookAgainMs);
            continue;
        }
        const long drained = output.Drain();
        if (drained == -EINTR) {
            continue;
        }
        if (drained < 0) {
            return SendOutcome::Gone;
        }
        if (drained > 0) {
            return SendOutcome::Taken;
        }
    }
    return SendOutcome::Cancelled;
}

long DrainVerdict(int drainResult, std::uint64_t tookNs, long unsentAfter) {
    // An interrupted drain or status proves nothing either way: look again.
    if (drainResult == -EINTR || unsentAfter == -EINTR) {
        return 0;
    }
    if (drainResult < 0) {
        return drainResult;
    }
    if (unsentAfter < 0) {
        return unsentAfter;
    }
    return unsentAfter == 0 && tookNs < kDrainProofNs ? 1 : 0;
}

}  // namespace alsaports

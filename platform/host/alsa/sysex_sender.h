// How the ALSA port source hands one long message to a raw MIDI output: all of it written, and
// done only once the device itself has taken it. The driver's buffer emptying is not enough: a USB
// MIDI driver keeps what it took in transfers of its own until the device accepts them, so a
// message is done only when a drain of those transfers proves they finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

namespace alsaports {

// A raw MIDI output as the sender sees it: the seam between the stand-in and ALSA (a real
// subdevice, or a fake one in tests).
class RawOutput {
public:
    virtual ~RawOutput() = default;
    // Hands over what the driver takes now, without waiting: the count taken (0 when its buffer is
    // full), or -errno (-ENODEV: the device left). Here and below, -EINTR (a call a signal
    // interrupted) never means the device left: the sender calls again.
    virtual long Write(std::span<const std::uint8_t> bytes) = 0;
    // Bytes handed over that the device has not taken yet, or -errno.
    virtual long Unsent() = 0;
    // Waits until the driver may take more or has emptied its buffer, at most timeoutMs, or until
    // Interrupt. May return early; callers look again.
    virtual void Wait(std::uint32_t timeoutMs) = 0;
    // Ends a Wait now, from any thread.
    virtual void Interrupt() = 0;
    // Forgets what the driver still holds (a reset took the message back).
    virtual void Drop() = 0;
    // Waits a short while for the driver to hand everything it took to the device: 1 when the
    // device has all of it, 0 when not yet (call again), or -errno (-ENODEV: the device left).
    // Called only with nothing unsent.
    virtual long Drain() = 0;
    // Asks the system itself, not the port list, whether the device is still there: 1 when it
    // is, -errno when its card left (-ENODEV) or no longer answers.
    virtual long Present() = 0;
};

// The kernel's drain of a USB MIDI port waits for the port's transfers for at most 50 ms (never
// less than 40 ms at any tick rate) and then returns without saying whether they finished. So
// only a drain that came back well within that proves the device took everything.
inline constexpr std::uint64_t kDrainProofNs = 25'000'000;

// What one drain showed: its result, how long it took, and the bytes unsent after it (-errno when
// the port failed meanwhile). Returns as RawOutput::Drain does; an interrupted call (-EINTR) is 0,
// look again.
long DrainVerdict(int drainResult, std::uint64_t tookNs, long unsentAfter);

// A transfer that the host controller fails because the device was unplugged leaves the driver
// just as one the device took does, so the drain after the last message before a loss proves
// nothing. The loss reaches the card (its control node, the port's status) only once the hub has
// reported it: 25 to 27 ms after the pull in the ALSA stage's emulated machine, and a hub's own
// report may wait up to 256 ms for the host to poll it. So a port asked whether its device is
// still there answers only this long after its last proof.
inline constexpr std::uint64_t kLossSettleNs = 1'000'000'000;

enum class SendOutcome { Taken, Gone, Cancelled };

// The longest a sender waits before it looks again without being woken.
inline constexpr std::uint32_t kLookAgainMs = 50;

// Writes the message and waits until the device has taken it (its drain proves it). Gone when
// the output fails (the device left mid-message); Cancelled as soon as `cancel` is set (Interrupt
// wakes the wait). It never gives up on its own: the caller's wait for the message decides how long
// is too long.
SendOutcome SendSysEx(RawOutput& output, std::span<const std::uint8_t> message,
                      const std::atomic<bool>& cancel);

}  // namespace alsaports

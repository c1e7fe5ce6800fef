#include "platform/host/alsa/port_source.h"

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/sim.h"
#include "platform/win32.h"

namespace alsaports {
namespace {

// What the port source does goes to the trace with the program's own lines (--trace).
void Trace(const std::string& line) { OutputDebugStringA(("ALSA: " + line + "\n").c_str()); }

}  // namespace

// The far end of one WinMM port: a raw MIDI output, written by a thread of its own while the port
// is open, one long message at a time.
class PortDevice : public sim::OutputPortDevice, public std::enable_shared_from_this<PortDevice> {
public:
    PortDevice(std::weak_ptr<PortSource> source, System system, RawPort port)
        : source_(std::move(source)), system_(std::move(system)), port_(std::move(port)) {}
    // The writer holds the device while it runs, so the device outlives it; ending it is Stop's
    // work (a destructor may run under the stand-in's lock, where no wait is allowed).
    ~PortDevice() override = default;
    PortDevice(const PortDevice&) = delete;
    PortDevice& operator=(const PortDevice&) = delete;

    int portId = 0;

    MMRESULT Open() override {
        {
            std::lock_guard lock(mutex_);
            if (output_) {
                return MMSYSERR_ALLOCATED;
            }
        }
        // Opened without the lock: an open refused for permission is tried again for a while (the
        // node may be new, its access not yet given), and nothing else waits for that meanwhile.
        int error = 0;
        std::unique_ptr<RawOutput> output = system_.open(port_, &error);
        const std::uint64_t until = sim::NowNs() + kAccessGraceNs;
        while (!output && Refused(error) && sim::NowNs() < until) {
            Sleep(kAccessRetryMs);
            output = system_.open(port_, &error);
        }
        if (!output) {
            Tell(error);
            return error == -EBUSY ? MMSYSERR_ALLOCATED : MMSYSERR_NODRIVER;
        }
        std::lock_guard lock(mutex_);
        if (output_) {
            return MMSYSERR_ALLOCATED;
        }
        work_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        idle_ = CreateEventA(nullptr, TRUE, TRUE, nullptr);
        ended_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        quit_ = false;
        cancel_ = false;
        busy_ = false;
        lastTakenNs_.reset();
        output_ = std::move(output);
        HANDLE thread = nullptr;
        auto* self = new std::shared_ptr<PortDevice>(shared_from_this());
        if (work_ != nullptr && idle_ != nullptr && ended_ != nullptr) {
            thread = CreateThread(nullptr, 0, &PortDevice::Writer, self, 0, nullptr);
        }
        if (thread == nullptr) {
            delete self;
            output_.reset();
            CloseEvents();
            return MMSYSERR_NOMEM;
        }
        CloseHandle(thread);  // the writer tells its end through ended_
        return MMSYSERR_NOERROR;
    }

    void Close() override { Stop(); }

    LongMessagePlan BeginLongMessageBytes(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(mutex_);
        if (!output_ || quit_ || busy_) {
            return {MIDIERR_NOTREADY, std::nullopt};
        }
        message_.assign(bytes.begin(), bytes.end());
        busy_ = true;
        ResetEvent(idle_);
        return {MMSYSERR_NOERROR, std::nullopt};  // done when the writer says so
    }

    void LongMessageQueued() override {
        std::lock_guard lock(mutex_);
        if (busy_ && work_ != nullptr) {
            SetEvent(work_);
        }
    }

    void Reset() override {
        HANDLE idle = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!output_) {
                return;
            }
            if (busy_ && !sending_) {
                // Accepted but never queued or not picked up yet: nothing was written.
                busy_ = false;
                message_.clear();
                ResetEvent(work_);
                SetEvent(idle_);
                return;
            }
            cancel_ = true;
            output_->Interrupt();
            idle = idle_;
        }
        // The message was handed back: the writer lets go of it before the caller reuses the port.
        WaitForSingleObject(idle, INFINITE);
        std::lock_guard lock(mutex_);
        cancel_ = false;
    }

    // The last message's drain cannot tell a transfer the device took from one the host
    // controller failed as the device was unplugged. So the device counts as still there only
    // when its card still answers once a loss would have reached it.
    bool Present() override {
        std::uint64_t settledAt = 0;
        {
            std::lock_guard lock(mutex_);
            if (!output_ || quit_) {
                return false;
            }
            settledAt = lastTakenNs_ ? *lastTakenNs_ + kLossSettleNs : 0;
        }
        const std::uint64_t now = sim::NowNs();
        if (now < settledAt) {
            Sleep(static_cast<DWORD>((settledAt - now + 999'999) / 1'000'000));
        }
        long present = 0;
        {
            std::lock_guard lock(mutex_);
            if (!output_ || quit_) {
                return false;
            }
            present = output_->Present();
        }
        if (present > 0) {
            Trace(Where(port_) + ": still there after its last message");
            return true;
        }
        Trace(Where(port_) + ": the device is gone (" + std::to_string(present) + ") after its last message");
        if (std::shared_ptr<PortSource> source = source_.lock()) {
            source->MarkStale(portId);
        }
        sim::RemoveOutputPort(portId);
        return false;
    }

    // Ends the writer and closes the output. From the writer itself it only asks it to end.
    void Stop() {
        HANDLE ended = nullptr;
        {
            std::lock_guard lock(mutex_);
            if (!output_) {
                return;
            }
            quit_ = true;
            cancel_ = true;
            output_->Interrupt();
            SetEvent(work_);
            ended = ended_;
        }
        if (GetCurrentThreadId() == writerThread_) {
            return;
        }
        WaitForSingleObject(ended, INFINITE);
        std::lock_guard lock(mutex_);
        output_.reset();
        CloseEvents();
    }

private:
    // An open that failed is told to the person once per port: who holds it, or why this user may
    // not open it. Other failures go to the trace only.
    void Tell(int error) {
        Trace(Where(port_) + ": open failed (" + std::to_string(error) + ")");
        if (error != -EBUSY && !Refused(error)) {
            return;
        }
        // Settled before the words are made: naming a busy port's holder walks /proc, and the
        // search for the controller opens the port again and again while it waits.
        {
            std::lock_guard lock(mutex_);
            if (told_) {
                return;
            }
            told_ = true;
        }
        std::string text;
        if (error == -EBUSY) {
            text = system_.describeBusy ? system_.describeBusy(port_)
                                        : "port " + ComposeName(port_.cardName, port_.portName) + " (" +
                                              Where(port_) + ") is held by another program.";
        } else {
            text = DescribeDeniedPort(port_, error, system_.user);
        }
        Trace(Where(port_) + ": " + text);
        if (system_.notice) {
            system_.notice(text);
        }
    }

    static DWORD WINAPI Writer(LPVOID parameter) {
        const std::unique_ptr<std::shared_ptr<PortDevice>> self(
            static_cast<std::shared_ptr<PortDevice>*>(parameter));
        (*self)->Run();
        return 0;
    }

    void Run() {
        RawOutput* output = nullptr;
        {
            std::lock_guard lock(mutex_);
            writerThread_ = GetCurrentThreadId();
            output = output_.get();
        }
        for (;;) {
            WaitForSingleObject(work_, INFINITE);
            std::vector<std::uint8_t> message;
            {
                std::lock_guard lock(mutex_);
                if (quit_) {
                    break;
                }
                if (!busy_) {
                    continue;
                }
                message = std::move(message_);
                sending_ = true;
            }
            const SendOutcome outcome = SendSysEx(*output, message, cancel_);
            if (outcome == SendOutcome::Cancelled) {
                const long unsent = output->Unsent();
                output->Drop();
                Trace(Where(port_) + ": a message of " + std::to_string(message.size()) +
                      " bytes taken back, " + std::to_string(unsent) + " bytes not taken by the device");
            } else if (outcome == SendOutcome::Gone) {
                Trace(Where(port_) + ": the device left during a message of " +
                      std::to_string(message.size()) + " bytes");
            }
            {
                std::lock_guard lock(mutex_);
                busy_ = false;
                sending_ = false;
                if (outcome == SendOutcome::Taken) {
                    lastTakenNs_ = sim::NowNs();
                }
                SetEvent(idle_);  // before the message is done: the next one may begin at once
            }
            if (outcome == SendOutcome::Taken) {
                sim::FinishLongMessage(portId);
            } else if (outcome == SendOutcome::Gone) {
                // The port leaves WinMM at once: the message comes back, the next send fails.
                if (std::shared_ptr<PortSource> source = source_.lock()) {
                    source->MarkStale(portId);
                }
                sim::RemoveOutputPort(portId);
            }
        }
        SetEvent(idle_);
        SetEvent(ended_);
    }

    void CloseEvents() {
        for (HANDLE* event : {&work_, &idle_, &ended_}) {
            if (*event != nullptr) {
                CloseHandle(*event);
                *event = nullptr;
            }
        }
    }

    std::weak_ptr<PortSource> source_;
    System system_;
    RawPort port_;
    std::mutex mutex_;
    std::unique_ptr<RawOutput> output_;
    HANDLE work_ = nullptr;
    HANDLE idle_ = nullptr;
    HANDLE ended_ = nullptr;
    DWORD writerThread_ = 0;
    std::atomic<bool> cancel_ = false;
    bool quit_ = false;
    bool busy_ = false;     // a message accepted and not yet done
    bool sending_ = false;  // the writer has it
    bool told_ = false;     // an open's failure was told to the person
    // When a drain last proved a message taken.
    std::optional<std::uint64_t> lastTakenNs_;
    std::vector<std::uint8_t> message_;
};

PortSource::PortSource(System system) : system_(std::move(system)) {}

PortSource::~PortSource() = default;

bool PortSource::Rescan() {
    std::vector<int> left;
    std::vector<int> came;
    std::vector<std::shared_ptr<PortDevice>> stopped;
    bool announce = false;
    {
        std::lock_guard lock(mutex_);
        std::vector<RawPort> scan = system_.scan();
        if (system_.denied) {
            NoteDenied(system_.denied(scan));
        }
        const std::vector<RawPort> before = listing_;
        ListingChange change = UpdateListing(listing_, stale_, std::move(scan));
        for (auto it = change.removed.rbegin(); it != change.removed.rend(); ++it) {
            Trace(Where(before[*it]) + " left: " + ListingNames(before)[*it]);
            left.push_back(ids_[*it]);
            stopped.push_back(devices_[*it]);
            ids_.erase(ids_.begin() + static_cast<std::ptrdiff_t>(*it));
            devices_.erase(devices_.begin() + static_cast<std::ptrdiff_t>(*it));
        }
        stale_.assign(listing_.size(), false);
        const std::vector<std::string> names = ListingNames(listing_);
        const std::size_t firstNew = listing_.size() - change.added.size();
        for (std::size_t i = firstNew; i < listing_.size(); ++i) {
            auto device = std::make_shared<PortDevice>(weak_from_this(), system_, listing_[i]);
            device->portId = sim::AddOutputPort(names[i], device);
            ids_.push_back(device->portId);
            devices_.push_back(device);
            came.push_back(device->portId);
            Trace(Where(listing_[i]) + " came: " + names[i]);
        }
        announce = scanned_;
        scanned_ = true;
    }
    for (int id : left) {
        sim::RemoveOutputPort(id);
    }
    for (const std::shared_ptr<PortDevice>& device : stopped) {
        device->Stop();
    }
    if (announce) {
        if (!left.empty()) {
            sim::SendDeviceChange(DBT_DEVICEREMOVECOMPLETE);
        }
        if (!came.empty()) {
            sim::SendDeviceChange(DBT_DEVICEARRIVAL);
        }
    }
    return !left.empty() || !came.empty();
}

void PortSource::NoteDenied(std::vector<DeniedCard> cards) {
    std::vector<std::pair<DeniedCard, std::uint64_t>> now;
    for (DeniedCard& card : cards) {
        std::optional<std::uint64_t> since;
        for (const auto& [old, at] : denied_) {
            if (old.card == card.card && old.name == card.name) {
                since = at;
            }
        }
        if (!since) {
            Trace("card " + std::to_string(card.card) + " (" + card.name + "): " + card.path + " refused (" +
                  std::to_string(card.error) + ")");
        }
        now.emplace_back(std::move(card), since.value_or(sim::NowNs()));
    }
    denied_ = std::move(now);
}

std::vector<DeniedState> PortSource::Denied() {
    std::lock_guard lock(mutex_);
    std::vector<DeniedState> states;
    states.reserve(denied_.size());
    for (const auto& [card, since] : denied_) {
        states.push_back({card, sim::NowNs() - since >= kAccessGraceNs});
    }
    return states;
}

std::vector<int> PortSource::PortIds() {
    std::lock_guard lock(mutex_);
    return ids_;
}

void PortSource::RemoveAll() {
    std::vector<int> ids;
    std::vector<std::shared_ptr<PortDevice>> devices;
    {
        std::lock_guard lock(mutex_);
        ids.swap(ids_);
        devices.swap(devices_);
        listing_.clear();
        stale_.clear();
    }
    for (int id : ids) {
        sim::RemoveOutputPort(id);
    }
    for (const std::shared_ptr<PortDevice>& device : devices) {
        device->Stop();
    }
}

void PortSource::MarkStale(int portId) {
    std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < ids_.size(); ++i) {
        if (ids_[i] == portId) {
            stale_[i] = true;
        }
    }
}

}  // namespace alsaports

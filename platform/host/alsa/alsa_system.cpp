// The ALSA side of the port source: raw MIDI (not the sequencer, which never holds a sender back),
// listed through the control interface of each card, and a watch on /dev/snd, where the kernel
// adds and removes the nodes of cards as they come and go.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/host/alsa/port_access.h"
#include "platform/host/alsa/port_source.h"
#include "platform/host/sim/alsa.h"
#include "platform/host/sim/kernel.h"
#include "platform/win32.h"

namespace alsaports {
namespace {

std::uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

template <typename T, void (*Free)(T*)>
struct Owned {
    T* p = nullptr;
    Owned() = default;
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() {
        if (p != nullptr) {
            Free(p);
        }
    }
};

// A call a signal interrupted (-EINTR) is made again: it never means that a card or port left.
template <typename Call>
auto Again(Call call) {
    for (;;) {
        auto result = call();
        if (result != -EINTR) {
            return result;
        }
    }
}

std::vector<RawPort> ScanSystem() {
    std::vector<RawPort> ports;
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        if (Again([&] { return snd_ctl_open(&ctl, ("hw:" + std::to_string(card)).c_str(), 0); }) < 0) {
            continue;
        }
        Owned<snd_ctl_card_info_t, snd_ctl_card_info_free> cardInfo;
        Owned<snd_rawmidi_info_t, snd_rawmidi_info_free> info;
        if (snd_ctl_card_info_malloc(&cardInfo.p) < 0 || snd_rawmidi_info_malloc(&info.p) < 0 ||
            Again([&] { return snd_ctl_card_info(ctl, cardInfo.p); }) < 0) {
            snd_ctl_close(ctl);
            continue;
        }
        const std::string cardName = snd_ctl_card_info_get_name(cardInfo.p);
        int device = -1;
        while (snd_ctl_rawmidi_next_device(ctl, &device) >= 0 && device >= 0) {
            snd_rawmidi_info_set_device(info.p, static_cast<unsigned>(device));
            snd_rawmidi_info_set_stream(info.p, SND_RAWMIDI_STREAM_OUTPUT);
            snd_rawmidi_info_set_subdevice(info.p, 0);
            if (Again([&] { return snd_ctl_rawmidi_info(ctl, info.p); }) < 0) {
                continue;  // an input-only device
            }
            const unsigned count = snd_rawmidi_info_get_subdevices_count(info.p);
            for (unsigned sub = 0; sub < count; ++sub) {
                snd_rawmidi_info_set_subdevice(info.p, sub);
                if (Again([&] { return snd_ctl_rawmidi_info(ctl, info.p); }) < 0) {
                    continue;
                }
                std::string name = snd_rawmidi_info_get_subdevice_name(info.p);
                if (name.empty()) {
                    name = snd_rawmidi_info_get_name(info.p);
                }
                ports.push_back(RawPort{card, device, static_cast<int>(sub), cardName, name});
            }
        }
        snd_ctl_close(ctl);
    }
    return ports;
}

// The cards of /proc/asound/cards whose control node refuses this user: snd_card_next passes over
// them without a word, so the scan never sees them.
std::vector<DeniedCard> DeniedCards(const std::vector<RawPort>& scanned) {
    std::vector<DeniedCard> denied;
    for (const CardEntry& entry : ParseCards(Slurp("/proc/asound/cards"))) {
        if (std::any_of(scanned.begin(), scanned.end(),
                        [&](const RawPort& port) { return port.card == entry.card; })) {
            continue;
        }
        const std::string path = "/dev/snd/controlC" + std::to_string(entry.card);
        const int fd = Again([&] {
            const int opened = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            return opened < 0 ? -errno : opened;
        });
        if (fd >= 0) {
            close(fd);
        } else if (Refused(fd)) {
            denied.push_back(DeniedCard{entry.card, entry.name, path, fd});
        }
    }
    return denied;
}

// What the sequencer says of a client's process, where it can be asked (0 where not).
int SeqClientPid(int client) {
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, SND_SEQ_NONBLOCK) < 0) {
        return 0;
    }
    int pid = 0;
    Owned<snd_seq_client_info_t, snd_seq_client_info_free> info;
    if (snd_seq_client_info_malloc(&info.p) >= 0 && snd_seq_get_any_client_info(seq, client, info.p) >= 0) {
        pid = snd_seq_client_info_get_pid(info.p);
    }
    snd_seq_close(seq);
    return pid;
}

std::string LoginName() {
    std::array<char, 1024> buffer{};
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return "";
}

// alsa-lib's own messages ("open /dev/snd/midiC1D0 failed: Device or resource busy") go to the
// trace: the person gets the port source's line instead.
void AlsaLibMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    std::array<char, 512> text{};
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    std::string message = std::string("ALSA lib ") + (file != nullptr ? file : "") + ":" +
                          std::to_string(line) + ":(" + (function != nullptr ? function : "") + ") " +
                          text.data();
    if (error != 0) {
        message += std::string(": ") + snd_strerror(error);
    }
    OutputDebugStringA((message + "\n").c_str());
}

std::mutex noticeMutex;
std::function<void(const std::string&)> noticeSink;

void Notice(const std::string& text) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard lock(noticeMutex);
        sink = noticeSink;
    }
    if (sink) {
        sink(text);
    }
}

// A raw MIDI output opened non-blocking. Its wake-up level is the whole buffer, so a wait ends
// when the device has taken everything handed over, and an event file ends it early.
class AlsaOutput : public RawOutput {
public:
    static std::unique_ptr<AlsaOutput> Open(const RawPort& port, int* error) {
        const std::string name = "hw:" + std::to_string(port.card) + "," + std::to_string(port.device) + "," +
                                 std::to_string(port.subdevice);
        snd_rawmidi_t* raw = nullptr;
        int result =
            Again([&] { return snd_rawmidi_open(nullptr, &raw, name.c_str(), SND_RAWMIDI_NONBLOCK); });
        if (result < 0) {
            *error = result;
            return nullptr;
        }
        auto output = std::unique_ptr<AlsaOutput>(new AlsaOutput(raw, port));
        Owned<snd_rawmidi_params_t, snd_rawmidi_params_free> params;
        result = snd_rawmidi_params_malloc(&params.p);
        if (result >= 0) {
            result = snd_rawmidi_params_current(raw, params.p);
        }
        if (result >= 0) {
            output->bufferSize_ = snd_rawmidi_params_get_buffer_size(params.p);
            // The highest wake-up level ALSA takes: one byte short of the whole buffer.
            snd_rawmidi_params_set_avail_min(raw, params.p, output->bufferSize_ - 1);
            snd_rawmidi_params_set_no_active_sensing(raw, params.p, 1);
            result = snd_rawmidi_params(raw, params.p);
        }
        if (result >= 0) {
            result = snd_rawmidi_status_malloc(&output->status_);
        }
        if (output->wake_ < 0) {
            result = -errno;
        }
        if (result < 0) {
            *error = result;
            return nullptr;
        }
        return output;
    }

    ~AlsaOutput() override {
        if (status_ != nullptr) {
            snd_rawmidi_status_free(status_);
        }
        snd_rawmidi_close(raw_);
        if (wake_ >= 0) {
            close(wake_);
        }
    }
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    long Write(std::span<const std::uint8_t> bytes) override {
        const ssize_t written = Again([&] { return snd_rawmidi_write(raw_, bytes.data(), bytes.size()); });
        if (written == -EAGAIN) {
            return 0;
        }
        return static_cast<long>(written);
    }

    long Unsent() override {
        const int result = Again([&] { return snd_rawmidi_status(raw_, status_); });
        if (result < 0) {
            return result;
        }
        const std::size_t avail = snd_rawmidi_status_get_avail(status_);
        return avail >= bufferSize_ ? 0 : static_cast<long>(bufferSize_ - avail);
    }

    void Wait(std::uint32_t timeoutMs) override {
        std::array<pollfd, 8> fds{};
        int count = snd_rawmidi_poll_descriptors(raw_, fds.data(), static_cast<unsigned>(fds.size() - 1));
        count = count < 0 ? 0 : count;
        fds[static_cast<std::size_t>(count)] = pollfd{wake_, POLLIN, 0};
        const int ready = poll(fds.data(), static_cast<nfds_t>(count) + 1, static_cast<int>(timeoutMs));
        std::uint64_t drained = 0;
        const bool woken = read(wake_, &drained, sizeof(drained)) > 0;
        // Writable with the last byte still there (the wake-up level is one short): no spinning.
        if (ready > 0 && !woken && Unsent() > 0) {
            const timespec tick{0, 1'000'000};
            nanosleep(&tick, nullptr);
        }
    }

    void Interrupt() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(wake_, &one, sizeof(one));
    }

    void Drop() override { snd_rawmidi_drop(raw_); }

    long Drain() override {
        const std::uint64_t start = NowNs();
        const int result = snd_rawmidi_drain(raw_);
        const std::uint64_t took = NowNs() - start;
        // A card that left answers the status with -ENODEV: its drain returns at once.
        return DrainVerdict(result, took, result < 0 ? 0 : Unsent());
    }

    // The kernel answers every file of a card it has let go with -ENODEV: the port's own status
    // tells whether this card is still there. Its control node, read again, must still be there
    // and still name the same card.
    long Present() override {
        Owned<snd_rawmidi_status_t, snd_rawmidi_status_free> status;
        int result = snd_rawmidi_status_malloc(&status.p);
        if (result >= 0) {
            result = Again([&] { return snd_rawmidi_status(raw_, status.p); });
        }
        if (result < 0) {
            return result;
        }
        snd_ctl_t* ctl = nullptr;
        result = Again([&] { return snd_ctl_open(&ctl, ("hw:" + std::to_string(port_.card)).c_str(), 0); });
        if (result < 0) {
            return result;
        }
        Owned<snd_ctl_card_info_t, snd_ctl_card_info_free> card;
        result = snd_ctl_card_info_malloc(&card.p);
        if (result >= 0) {
            result = Again([&] { return snd_ctl_card_info(ctl, card.p); });
        }
        const bool same = result >= 0 && port_.cardName == snd_ctl_card_info_get_name(card.p);
        snd_ctl_close(ctl);
        if (result < 0) {
            return result;
        }
        return same ? 1 : -ENODEV;
    }

private:
    AlsaOutput(snd_rawmidi_t* raw, RawPort port)
        : raw_(raw), port_(std::move(port)), wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    snd_rawmidi_t* raw_;
    RawPort port_;
    int wake_;
    snd_rawmidi_status_t* status_ = nullptr;
    std::size_t bufferSize_ = 4096;
};

// Rescans when /dev/snd changes, and every few seconds whatever happens (a card whose nodes were
// there before its ports could be read is found at the latest then).
class Watcher {
public:
    explicit Watcher(std::shared_ptr<PortSource> source)
        : source_(std::move(source)), stop_(eventfd(0, EFD_CLOEXEC)), thread_([this] { Run(); }) {}
    std::shared_ptr<PortSource> Source() const { return source_; }

    ~Watcher() {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t ignored = write(stop_, &one, sizeof(one));
        thread_.join();
        close(stop_);
        source_->RemoveAll();
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

private:
    void Run() {
        int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        int watch = -1;
        // Looks after a change come quickly for a while: a card's nodes appear before its ports
        // can be read, and a /dev/snd made with the first card was not watched while it filled.
        int settling = 0;
        for (;;) {
            if (notify >= 0 && watch < 0) {
                watch = inotify_add_watch(notify, "/dev/snd", IN_CREATE | IN_DELETE);
                settling = watch >= 0 ? kSettleLooks : 0;
            }
            // Without a watch (no /dev/snd yet) the list is looked at twice a second.
            const int timeoutMs = settling > 0 ? 200 : watch >= 0 ? 2000 : 500;
            std::array<pollfd, 2> fds{pollfd{stop_, POLLIN, 0}, pollfd{notify, POLLIN, 0}};
            poll(fds.data(), notify >= 0 ? 2 : 1, timeoutMs);
            if ((fds[0].revents & POLLIN) != 0) {
                break;
            }
            settling = settling > 0 ? settling - 1 : 0;
            if (notify >= 0 && (fds[1].revents & POLLIN) != 0) {
                alignas(inotify_event) std::array<char, 4096> events{};
                while (read(notify, events.data(), events.size()) > 0) {
                }
                // The kernel adds a card's nodes one after another: let the burst end first.
                poll(fds.data(), 1, 100);
                settling = kSettleLooks;
            }
            source_->Rescan();
        }
        if (notify >= 0) {
            close(notify);
        }
    }

    static constexpr int kSettleLooks = 10;  // two seconds of looks every 200 ms

    std::shared_ptr<PortSource> source_;
    int stop_;
    std::thread thread_;
};

std::mutex attachedMutex;
std::unique_ptr<Watcher> attached;

}  // namespace
}  // namespace alsaports

namespace sim {

bool AttachAlsaPorts(std::string* error) {
    using namespace alsaports;
    std::lock_guard lock(attachedMutex);
    if (attached) {
        return true;
    }
    snd_lib_error_set_handler(AlsaLibMessage);
    System system;
    system.scan = ScanSystem;
    system.open = [](const RawPort& port, int* openError) -> std::unique_ptr<RawOutput> {
        return AlsaOutput::Open(port, openError);
    };
    system.denied = DeniedCards;
    system.describeBusy = [](const RawPort& port) {
        SystemFiles files;
        files.self = static_cast<int>(getpid());
        files.seqClientPid = SeqClientPid;
        return DescribeBusyPort(port, files);
    };
    system.notice = Notice;
    system.user = LoginName();
    auto source = std::make_shared<PortSource>(std::move(system));
    source->Rescan();
    (void)error;  // with ALSA built in, a system without sound simply has no ports yet
    attached = std::make_unique<Watcher>(source);
    return true;
}

void DetachAlsaPorts() {
    std::lock_guard lock(alsaports::attachedMutex);
    alsaports::attached.reset();
}

void SetAlsaNoticeSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(alsaports::noticeMutex);
    alsaports::noticeSink = std::move(sink);
}

std::vector<AlsaDeniedCard> AlsaDeniedCards() {
    using namespace alsaports;
    std::shared_ptr<PortSource> source;
    {
        std::lock_guard lock(attachedMutex);
        if (attached) {
            source = attached->Source();
        }
    }
    std::vector<AlsaDeniedCard> cards;
    if (!source) {
        return cards;
    }
    source->Rescan();
    const std::string user = LoginName();
    for (const DeniedState& state : source->Denied()) {
        cards.push_back(AlsaDeniedCard{state.card.card, state.card.name, state.settled,
                                       DescribeDeniedCard(state.card, user)});
    }
    return cards;
}

}  // namespace sim

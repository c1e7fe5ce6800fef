// qlx-alsa-probe: when the cards of one name leave, as ALSA tells it, for the ALSA stage's figure
// of how long a USB MIDI device pulled off the bus takes to reach its card.
//
//   qlx-alsa-probe --card=NAME --out=FILE
//
// Until SIGTERM or SIGINT it holds the control node of every card named NAME open and writes a
// line per event, times in CLOCK_MONOTONIC nanoseconds:
//   seen CARD T     the card is there (held from now on)
//   lost CARD T E   its held node answers error E: the kernel has let the card go, and every open
//                   file of the card (the port a sender holds) answers so from then on
//   gone CARD T     its control node left /dev/snd (what a watch on /dev/snd sees)
#include <alsa/asoundlib.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

volatile std::sig_atomic_t stopping = 0;

void Stop(int /*signal*/) { stopping = 1; }

std::uint64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

constexpr int kCards = 32;  // ALSA's limit

// The card's name, or empty when its control node does not open or answer.
std::string CardName(snd_ctl_t* ctl) {
    snd_ctl_card_info_t* info = nullptr;
    if (snd_ctl_card_info_malloc(&info) < 0) {
        return {};
    }
    std::string name;
    if (snd_ctl_card_info(ctl, info) >= 0) {
        name = snd_ctl_card_info_get_name(info);
    }
    snd_ctl_card_info_free(info);
    return name;
}

}  // namespace

int main(int argc, char** argv) {
    std::string card;
    std::string outPath;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--card=", 0) == 0) {
            card = arg.substr(7);
        } else if (arg.rfind("--out=", 0) == 0) {
            outPath = arg.substr(6);
        } else {
            std::fprintf(stderr, "qlx-alsa-probe: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (card.empty() || outPath.empty()) {
        std::fprintf(stderr, "qlx-alsa-probe: --card=NAME --out=FILE\n");
        return 2;
    }
    std::FILE* out = std::fopen(outPath.c_str(), "w");
    if (out == nullptr) {
        std::perror(outPath.c_str());
        return 1;
    }
    struct sigaction action = {};
    action.sa_handler = Stop;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    auto line = [out](const char* what, int number, const std::string& more) {
        std::fprintf(out, "%s %d %llu%s\n", what, number, static_cast<unsigned long long>(NowNs()),
                     more.c_str());
        std::fflush(out);
    };

    const int notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notify >= 0) {
        inotify_add_watch(notify, "/dev/snd", IN_DELETE);
    }
    std::map<int, snd_ctl_t*> held;
    std::uint64_t lookedNs = 0;
    while (stopping == 0) {
        // Cards that came: looked for every 20 ms.
        if (NowNs() - lookedNs >= 20'000'000ULL) {
            lookedNs = NowNs();
            for (int number = 0; number < kCards; ++number) {
                struct stat node = {};
                const std::string path = "/dev/snd/controlC" + std::to_string(number);
                if (held.count(number) != 0 || stat(path.c_str(), &node) != 0) {
                    continue;
                }
                snd_ctl_t* ctl = nullptr;
                if (snd_ctl_open(&ctl, ("hw:" + std::to_string(number)).c_str(), SND_CTL_NONBLOCK) < 0) {
                    continue;
                }
                if (CardName(ctl) == card && snd_ctl_subscribe_events(ctl, 1) >= 0) {
                    held[number] = ctl;
                    line("seen", number, "");
                } else {
                    snd_ctl_close(ctl);
                }
            }
        }
        // A held node wakes its poller when the kernel lets the card go; the time-out is the
        // resolution when it does not.
        std::vector<pollfd> fds;
        if (notify >= 0) {
            fds.push_back(pollfd{notify, POLLIN, 0});
        }
        for (const auto& [number, ctl] : held) {
            std::array<pollfd, 4> own{};
            const int count = snd_ctl_poll_descriptors(ctl, own.data(), own.size());
            for (int i = 0; i < count; ++i) {
                fds.push_back(own[static_cast<std::size_t>(i)]);
            }
        }
        poll(fds.data(), fds.size(), 5);
        for (auto it = held.begin(); it != held.end();) {
            snd_ctl_event_t* event = nullptr;
            if (snd_ctl_event_malloc(&event) >= 0) {
                while (snd_ctl_read(it->second, event) > 0) {
                }
                snd_ctl_event_free(event);
            }
            snd_ctl_card_info_t* info = nullptr;
            int result = snd_ctl_card_info_malloc(&info);
            if (result >= 0) {
                result = snd_ctl_card_info(it->second, info);
                snd_ctl_card_info_free(info);
            }
            if (result < 0) {
                line("lost", it->first, " " + std::to_string(result));
                snd_ctl_close(it->second);
                it = held.erase(it);
            } else {
                ++it;
            }
        }
        if (notify >= 0) {
            alignas(inotify_event) std::array<char, 4096> events{};
            ssize_t got = 0;
            while ((got = read(notify, events.data(), events.size())) > 0) {
                const auto size = static_cast<std::size_t>(got);
                for (std::size_t at = 0; at + sizeof(inotify_event) <= size;) {
                    inotify_event header{};
                    std::memcpy(&header, events.data() + at, sizeof(header));
                    const std::size_t nameAt = at + sizeof(header);
                    const std::size_t room = std::min<std::size_t>(header.len, size - nameAt);
                    const std::string name(events.data() + nameAt, strnlen(events.data() + nameAt, room));
                    if (name.rfind("controlC", 0) == 0) {
                        line("gone", std::atoi(name.c_str() + 8), "");
                    }
                    at = nameAt + header.len;
                }
            }
        }
    }
    for (const auto& [number, ctl] : held) {
        snd_ctl_close(ctl);
    }
    std::fclose(out);
    return 0;
}

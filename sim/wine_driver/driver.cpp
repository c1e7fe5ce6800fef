// A Wine MIDI driver that puts simulated devices on the MIDI bus of a Wine prefix, so the real
// executable talks to them through winmm exactly as it talks to hardware on Windows.
//
// How Wine reaches it: winmm loads the MIDI driver that the audio device enumerator names, and
// the Wine tier's enumerator (device_enumerator.cpp) names this module; winmm then talks to
// DriverProc and modMessage. We offer only MIDI output ports.
// A Windows module: the host build compiles nothing of it (its lint pass sees every source).
#if defined(_WIN32)

#include <windows.h>
// clang-format off
#include <mmsystem.h>
#include <mmddk.h>
// clang-format on

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/wine_driver/bus.h"
#include "sim/wine_driver/config.h"

// winmm's completion helper; its mingw-w64 header does not declare it.
// clang-format off: versions 14 and 19 break a declaration with a calling convention differently.
extern "C" __declspec(dllimport) BOOL WINAPI
    DriverCallback(DWORD_PTR callback, DWORD flags, HDRVR device, DWORD message, DWORD_PTR user,
                   DWORD_PTR param1, DWORD_PTR param2);
// clang-format on

namespace wineqlx {
namespace {

// A long message never completes inside the call that sent it, on the classic stack: code that
// touches a buffer the platform still owns must not get away with it.
constexpr std::uint64_t kMinTransferNs = 200'000;
constexpr std::uint64_t kNever = UINT64_MAX;
constexpr std::uint64_t kSpinNs = 2'000'000;
// The new stack's service tries a timed-out message again this often.
constexpr std::uint64_t kRetryNs = 1'000'000'000;
// Every block of the image is a message of this length; the others change the verdict.
constexpr DWORD kBlockMessageLength = 44;

struct Pending {
    MIDIHDR* header;
    std::uint64_t dueNs;
};

// One midiOutOpen: winmm hands its instance (the index of this record plus one) back with every
// request on the handle, so an open follows its port wherever the list moves it.
struct OpenPort {
    PortKey key = PortKey::Main;
    unsigned incarnation = 0;
    bool open = false;
    MIDIOPENDESC desc{};
    DWORD flags = 0;
    std::deque<Pending> pending;
    std::uint64_t lastDueNs = 0;  // when the link is free again
    int notifying = 0;            // completions the driver thread is still delivering
    bool sending = false;         // a long message is being written inside the caller's call
    bool stalled = false;         // a long message timed out: the connection takes no more
};

// A timed-out message the new stack's service still holds and tries again.
struct Late {
    PortKey key;
    unsigned incarnation;
    std::vector<std::uint8_t> bytes;
    std::uint64_t dueNs;  // the first retry at which the link has carried it
};

struct Completion {
    MIDIOPENDESC desc;
    DWORD flags;
    UINT message;
    DWORD_PTR param1;
};

struct State {
    CRITICAL_SECTION lock;
    DriverConfig config;
    std::unique_ptr<Bus> bus;
    int slotCount = 0;
    std::deque<OpenPort> opens;  // never moves: a record is referred to across a released lock
    std::vector<Late> late;
    int timeoutsInARow = 0;  // of the device's main port, for a stack that shuts it after some
    HANDLE wake = nullptr;
    HANDLE log = INVALID_HANDLE_VALUE;
    HANDLE thread = nullptr;
    LARGE_INTEGER frequency{};
    LARGE_INTEGER epoch{};
};

State* state = nullptr;

const StackSettings& Stack() { return state->config.stack; }

std::uint64_t NowNs() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<std::uint64_t>(now.QuadPart - state->epoch.QuadPart);
    const auto frequency = static_cast<std::uint64_t>(state->frequency.QuadPart);
    return ticks / frequency * 1'000'000'000ULL + ticks % frequency * 1'000'000'000ULL / frequency;
}

class Locked {
public:
    Locked() { EnterCriticalSection(&state->lock); }
    ~Locked() { LeaveCriticalSection(&state->lock); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;
};

// The driver's own account of what winmm asked of it, for the harness to read when a scenario
// goes wrong. Called with the lock held.
void Log(const char* format, ...) {
    if (state->log == INVALID_HANDLE_VALUE) {
        return;
    }
    char line[256];
    const std::uint64_t now = NowNs();
    int length = std::snprintf(line, sizeof(line), "%llu.%06llu ",
                               static_cast<unsigned long long>(now / 1'000'000'000),
                               static_cast<unsigned long long>(now / 1'000 % 1'000'000));
    va_list args;
    va_start(args, format);
    length += std::vsnprintf(line + length, sizeof(line) - static_cast<std::size_t>(length), format, args);
    va_end(args);
    if (length > static_cast<int>(sizeof(line)) - 1) {
        length = static_cast<int>(sizeof(line)) - 1;
    }
    DWORD written = 0;
    WriteFile(state->log, line, static_cast<DWORD>(length), &written, nullptr);
}

void Notify(const Completion& c) {
    DriverCallback(c.desc.dwCallback, HIWORD(c.flags) & DCB_TYPEMASK, reinterpret_cast<HDRVR>(c.desc.hMidi),
                   c.message, c.desc.dwInstance, c.param1, 0);
}

void WriteVerdictLocked() {
    if (state->config.verdictPath.empty()) {
        return;
    }
    const std::string text = state->bus->Report(NowNs());
    HANDLE file = CreateFileA(state->config.verdictPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return;
    }
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

void Finish(MIDIHDR* header) {
    header->dwFlags &= ~static_cast<DWORD>(MHDR_INQUEUE);
    header->dwFlags |= MHDR_DONE;
}

// A long message the link has carried reaches its device. Called with the lock held.
void DeliverLocked(PortKey key, const MIDIHDR& header, std::uint64_t now) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(header.lpData);
    state->bus->LongDone(key, {bytes, header.dwBufferLength}, now);
    if (header.dwBufferLength != kBlockMessageLength) {  // headers and the final message change the verdict
        WriteVerdictLocked();
    }
}

// The new stack's MOM_DONE: on the caller's own thread, before midiOutLongMsg returns. Called with
// the lock held; gives it up for the callback.
void DoneOnCallersThread(const OpenPort& port, MIDIHDR* header) {
    Finish(header);
    const Completion c{port.desc, port.flags, MOM_DONE, reinterpret_cast<DWORD_PTR>(header)};
    LeaveCriticalSection(&state->lock);
    Notify(c);
    EnterCriticalSection(&state->lock);
}

// The open behind a request's instance, or null for a request made by index or an unknown one.
OpenPort* FindOpen(DWORD_PTR user) {
    if (user == 0 || user > state->opens.size() || !state->opens[user - 1].open) {
        return nullptr;
    }
    return &state->opens[user - 1];
}

bool Gone(const OpenPort& port, std::uint64_t now) {
    return !state->bus->NameOf(port.key, port.incarnation, now).has_value();
}

// The new stack answers every call on a handle whose device left with MMSYSERR_NODRIVER.
bool RemovedUnder(const OpenPort& port, std::uint64_t now) { return Stack().removal && Gone(port, now); }

void DeliverLateLocked(std::uint64_t now, std::uint64_t& next) {
    for (std::size_t i = 0; i < state->late.size();) {
        Late& l = state->late[i];
        if (l.dueNs > now) {
            next = l.dueNs < next ? l.dueNs : next;
            ++i;
            continue;
        }
        if (state->bus->NameOf(l.key, l.incarnation, now)) {
            state->bus->LongDone(l.key, l.bytes, now);
            Log("service: timed-out message of %zu bytes delivered late\n", l.bytes.size());
            WriteVerdictLocked();
        } else {
            Log("service: timed-out message of %zu bytes dropped, its device left\n", l.bytes.size());
        }
        state->late.erase(state->late.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Completes long messages when their transfer time is up, outside the caller's thread; hands back
// those of a device that left, where the stack does; delivers what the service still holds.
DWORD WINAPI CompletionThread(LPVOID) {
    for (;;) {
        std::vector<Completion> done;
        std::vector<std::size_t> finished;  // the open of each completion
        DWORD waitMs = INFINITE;
        {
            Locked lock;
            const std::uint64_t now = NowNs();
            std::uint64_t next = kNever;
            for (std::size_t i = 0; i < state->opens.size(); ++i) {
                OpenPort& port = state->opens[i];
                if (!port.open) {
                    continue;
                }
                const bool handBack = Stack().handback && !port.pending.empty() && Gone(port, now);
                while (!port.pending.empty() && (handBack || port.pending.front().dueNs <= now)) {
                    Pending p = port.pending.front();
                    port.pending.pop_front();
                    const std::size_t length = p.header->dwBufferLength;
                    if (handBack) {
                        Log("open %zu: device left, %zu bytes handed back unsent\n", i + 1, length);
                        if (length != kBlockMessageLength) {
                            WriteVerdictLocked();
                        }
                    } else {
                        DeliverLocked(port.key, *p.header, now);
                        Log("open %zu: done %zu bytes\n", i + 1, length);
                    }
                    Finish(p.header);
                    done.push_back({port.desc, port.flags, MOM_DONE, reinterpret_cast<DWORD_PTR>(p.header)});
                    ++port.notifying;
                    finished.push_back(i);
                }
                if (!port.pending.empty()) {
                    const std::uint64_t due = port.pending.front().dueNs;
                    // A device that may leave is looked at every few milliseconds.
                    const std::uint64_t look = Stack().handback && due == kNever ? now + kSpinNs * 5 : due;
                    next = look < next ? look : next;
                }
            }
            DeliverLateLocked(now, next);
            if (next != kNever) {
                // Timed waits are only good to a millisecond or two, longer than a message takes
                // on a fast link: close to the end we yield instead of sleeping.
                const std::uint64_t left = next > now ? next - now : 0;
                waitMs = left < kSpinNs ? 0 : static_cast<DWORD>((left - kSpinNs) / 1'000'000 + 1);
            }
        }
        for (const Completion& c : done) {
            Notify(c);
        }
        if (!done.empty()) {
            Locked lock;
            for (std::size_t i : finished) {
                --state->opens[i].notifying;
            }
        } else {
            if (waitMs == 0) {
                SwitchToThread();
            } else {
                WaitForSingleObject(state->wake, waitMs);
            }
        }
    }
}

void Init() {
    if (state != nullptr) {
        return;
    }
    state = new State;
    InitializeCriticalSection(&state->lock);
    QueryPerformanceFrequency(&state->frequency);
    QueryPerformanceCounter(&state->epoch);
    state->config = ReadConfig();
    state->bus = MakeBus(state->config);
    state->slotCount = state->bus->SlotCount();
    state->wake = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!state->config.logPath.empty()) {
        state->log =
            CreateFileA(state->config.logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    Locked lock;
    Log("loaded: %d slots, %zu-bit, stack %s, seed %llu\n", state->slotCount, sizeof(void*) * 8,
        DescribeStack(Stack()).c_str(), static_cast<unsigned long long>(state->config.seed));
}

void StartThreadLocked() {
    if (state->thread == nullptr) {
        state->thread = CreateThread(nullptr, 0, CompletionThread, nullptr, 0, nullptr);
    }
}

DWORD GetCaps(UINT id, DWORD_PTR user, MIDIOUTCAPSW* caps, DWORD_PTR size) {
    if (caps == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    std::string name;
    {
        Locked lock;
        const std::uint64_t now = NowNs();
        if (user != 0) {
            // Through an open handle: winmm hands over that open's instance.
            OpenPort* port = FindOpen(user);
            if (port == nullptr) {
                return MMSYSERR_INVALHANDLE;
            }
            if (Stack().handleLookupsFail && sizeof(void*) == 4) {
                Log("open %lu: capabilities through the handle refused (32-bit handle fault)\n",
                    static_cast<unsigned long>(user));
                return MMSYSERR_INVALHANDLE;
            }
            auto shown = state->bus->NameOf(port->key, port->incarnation, now);
            if (!shown) {
                return Stack().removal ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
            }
            name = *shown;
        } else {
            auto listed = state->bus->AtSlot(static_cast<int>(id), now);
            if (static_cast<int>(id) >= state->slotCount || !listed) {
                return MMSYSERR_BADDEVICEID;  // off the bus: counted, but gone
            }
            name = listed->name;
        }
    }
    MIDIOUTCAPSW full{};
    full.wMid = 0xFF;
    full.wPid = static_cast<WORD>(0x100 + id);
    full.vDriverVersion = 0x0100;
    MultiByteToWideChar(CP_ACP, 0, name.c_str(), -1, full.szPname, MAXPNAMELEN);
    full.szPname[MAXPNAMELEN - 1] = 0;
    full.wTechnology = MOD_MIDIPORT;
    full.wChannelMask = 0xFFFF;
    std::memcpy(caps, &full, size < sizeof(full) ? size : sizeof(full));
    return MMSYSERR_NOERROR;
}

DWORD Open(UINT id, DWORD_PTR* user, const MIDIOPENDESC* desc, DWORD flags) {
    if (desc == nullptr || user == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    Completion opened{};
    {
        Locked lock;
        const std::uint64_t now = NowNs();
        auto listed = state->bus->AtSlot(static_cast<int>(id), now);
        if (static_cast<int>(id) >= state->slotCount || !listed) {
            Log("slot %u: open: not on the bus\n", id);
            return MMSYSERR_BADDEVICEID;
        }
        if (!Stack().shared) {
            for (const OpenPort& other : state->opens) {
                if (other.open && other.key == listed->key && other.incarnation == listed->incarnation) {
                    Log("slot %u: open: already open\n", id);
                    return MMSYSERR_ALLOCATED;
                }
            }
        }
        if (Stack().shutAfter != 0 && listed->key == PortKey::Main &&
            state->timeoutsInARow >= Stack().shutAfter) {
            Log("slot %u: open: the output is shut after %d timeouts in a row\n", id, state->timeoutsInARow);
            return MMSYSERR_ERROR;
        }
        const unsigned refused = state->bus->Open(listed->key, listed->incarnation, now);
        if (refused != 0) {
            Log("slot %u: open \"%s\": refused %u\n", id, listed->name.c_str(), refused);
            return refused;
        }
        OpenPort port;
        port.key = listed->key;
        port.incarnation = listed->incarnation;
        port.open = true;
        port.desc = *desc;
        port.flags = flags;
        state->opens.push_back(port);
        *user = state->opens.size();
        Log("slot %u: open \"%s\" as open %zu\n", id, listed->name.c_str(), state->opens.size());
        StartThreadLocked();
        opened = {port.desc, port.flags, MOM_OPEN, 0};
    }
    Notify(opened);
    return MMSYSERR_NOERROR;
}

DWORD Close(DWORD_PTR user) {
    Completion closed{};
    {
        Locked lock;
        OpenPort* port = FindOpen(user);
        if (port == nullptr) {
            return MMSYSERR_INVALHANDLE;
        }
        if (!port->pending.empty() || port->sending) {
            Log("open %lu: close refused: still playing\n", static_cast<unsigned long>(user));
            return MIDIERR_STILLPLAYING;
        }
        // A completion on its way must reach the caller's event before the caller may close it.
        while (port->notifying > 0) {
            LeaveCriticalSection(&state->lock);
            SwitchToThread();
            EnterCriticalSection(&state->lock);
        }
        const bool removed = RemovedUnder(*port, NowNs());
        Log("open %lu: close%s\n", static_cast<unsigned long>(user), removed ? " after removal" : "");
        state->bus->Close(port->key, NowNs());
        WriteVerdictLocked();
        port->open = false;
        if (removed) {
            return MMSYSERR_NOERROR;  // the new stack sends no MOM_CLOSE for a device that left
        }
        closed = {port->desc, port->flags, MOM_CLOSE, 0};
    }
    Notify(closed);
    return MMSYSERR_NOERROR;
}

DWORD Prepare(DWORD_PTR user, MIDIHDR* header, DWORD_PTR size) {
    if (header == nullptr || size < sizeof(MIDIHDR) || header->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    {
        Locked lock;
        const OpenPort* port = FindOpen(user);
        if (port != nullptr && RemovedUnder(*port, NowNs())) {
            return MMSYSERR_NODRIVER;
        }
    }
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}

DWORD Unprepare(DWORD_PTR user, MIDIHDR* header, DWORD_PTR size) {
    if (header == nullptr || size < sizeof(MIDIHDR)) {
        return MMSYSERR_INVALPARAM;
    }
    {
        Locked lock;
        const OpenPort* port = FindOpen(user);
        if (port != nullptr && RemovedUnder(*port, NowNs())) {
            return MMSYSERR_NODRIVER;
        }
    }
    if ((header->dwFlags & MHDR_INQUEUE) != 0) {
        return MIDIERR_STILLPLAYING;
    }
    header->dwFlags &= ~static_cast<DWORD>(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

// The new stack: the message is written to the service inside the call, which waits for it; done
// (and MOM_DONE on the caller's own thread) before it returns, or MMSYSERR_ERROR at the timeout.
// Called with the lock held; gives it up while it waits.
DWORD LongDataInCall(DWORD_PTR user, OpenPort* port, MIDIHDR* header, std::uint64_t due) {
    const std::uint64_t start = NowNs();
    const std::uint64_t deadline = Stack().timeoutNs != 0 ? start + Stack().timeoutNs : kNever;
    const std::size_t index = user - 1;
    port->sending = true;
    header->dwFlags |= MHDR_INQUEUE;
    for (;;) {
        const std::uint64_t now = NowNs();
        OpenPort& p = state->opens[index];
        if (due <= now) {
            DeliverLocked(p.key, *header, now);
            state->timeoutsInARow = p.key == PortKey::Main ? 0 : state->timeoutsInARow;
            p.sending = false;
            DoneOnCallersThread(p, header);
            return MMSYSERR_NOERROR;
        }
        if (deadline <= now) {
            p.sending = false;
            p.stalled = true;
            header->dwFlags &= ~static_cast<DWORD>(MHDR_INQUEUE);
            if (p.key == PortKey::Main) {
                ++state->timeoutsInARow;
            }
            if (due != kNever) {
                // The service keeps its copy and tries again every second after the timeout.
                const std::uint64_t retries = (due - deadline + kRetryNs - 1) / kRetryNs;
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(header->lpData);
                state->late.push_back(Late{p.key,
                                           p.incarnation,
                                           {bytes, bytes + header->dwBufferLength},
                                           deadline + retries * kRetryNs});
                SetEvent(state->wake);
            }
            Log("open %zu: long message of %lu bytes timed out after %llu ms; the connection is stalled\n",
                index + 1, static_cast<unsigned long>(header->dwBufferLength),
                static_cast<unsigned long long>((now - start) / 1'000'000));
            return MMSYSERR_ERROR;
        }
        const std::uint64_t until = due < deadline ? due : deadline;
        const std::uint64_t left = until - now;
        // Whether the device left is asked only before a wait of some length: a message that
        // ends within the spin costs no look at the bus on every turn.
        if (left >= kSpinNs && Gone(p, now)) {
            p.sending = false;
            header->dwFlags &= ~static_cast<DWORD>(MHDR_INQUEUE);
            if (Stack().removal) {
                Log("open %zu: device left during the write\n", index + 1);
                return MMSYSERR_NODRIVER;
            }
            Log("open %zu: device left, %lu bytes handed back unsent\n", index + 1,
                static_cast<unsigned long>(header->dwBufferLength));
            DoneOnCallersThread(p, header);
            return MMSYSERR_NOERROR;
        }
        LeaveCriticalSection(&state->lock);
        if (left < kSpinNs) {
            SwitchToThread();
        } else {
            // A device that leaves meanwhile is seen within a few milliseconds.
            const std::uint64_t ms = (left - kSpinNs) / 1'000'000 + 1;
            Sleep(static_cast<DWORD>(ms < 5 ? ms : 5));
        }
        EnterCriticalSection(&state->lock);
    }
}

DWORD LongData(DWORD_PTR user, MIDIHDR* header, DWORD_PTR size) {
    if (header == nullptr || size < sizeof(MIDIHDR) || header->lpData == nullptr) {
        return MMSYSERR_INVALPARAM;
    }
    if ((header->dwFlags & MHDR_PREPARED) == 0) {
        return MIDIERR_UNPREPARED;
    }
    if ((header->dwFlags & MHDR_INQUEUE) != 0) {
        return MIDIERR_STILLPLAYING;
    }
    Locked lock;
    OpenPort* port = FindOpen(user);
    if (port == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    const std::uint64_t now = NowNs();
    if (RemovedUnder(*port, now)) {
        Log("open %lu: long message: the device left\n", static_cast<unsigned long>(user));
        return MMSYSERR_NODRIVER;
    }
    if (port->stalled) {
        Log("open %lu: long message refused: the connection is stalled\n", static_cast<unsigned long>(user));
        return MMSYSERR_ERROR;
    }
    if (port->sending) {
        return MIDIERR_STILLPLAYING;
    }
    const Bus::LongPlan plan = state->bus->BeginLong(port->key, header->dwBufferLength, now);
    if (plan.result != 0) {
        Log("open %lu: long message of %lu bytes refused\n", static_cast<unsigned long>(user),
            static_cast<unsigned long>(header->dwBufferLength));
        return plan.result;
    }
    header->dwFlags &= ~static_cast<DWORD>(MHDR_DONE);
    std::uint64_t due = kNever;
    if (plan.transferNs) {
        const std::uint64_t start = port->lastDueNs > now ? port->lastDueNs : now;
        const std::uint64_t minimum = Stack().doneInCall ? 0 : kMinTransferNs;
        due = start + (*plan.transferNs > minimum ? *plan.transferNs : minimum);
        port->lastDueNs = due;
    }
    if (due == kNever) {
        Log("open %lu: long message of %lu bytes, never done\n", static_cast<unsigned long>(user),
            static_cast<unsigned long>(header->dwBufferLength));
    } else {
        Log("open %lu: long message of %lu bytes, done in %llu us\n", static_cast<unsigned long>(user),
            static_cast<unsigned long>(header->dwBufferLength),
            static_cast<unsigned long long>((due - now) / 1000));
    }
    if (Stack().doneInCall) {
        return LongDataInCall(user, port, header, due);
    }
    header->dwFlags |= MHDR_INQUEUE;
    port->pending.push_back({header, due});
    SetEvent(state->wake);
    return MMSYSERR_NOERROR;
}

// A reset hands every pending long message back at once. The one already on the link is carried to
// its end, as a USB link does with what it has started (the device gets it, and its bytes are read
// now, as the buffer goes back); those queued behind it, and one that would never finish, are lost.
DWORD Reset(DWORD_PTR user) {
    std::vector<Completion> done;
    {
        Locked lock;
        OpenPort* port = FindOpen(user);
        if (port == nullptr) {
            return MMSYSERR_INVALHANDLE;
        }
        const std::uint64_t now = NowNs();
        if (RemovedUnder(*port, now)) {
            return MMSYSERR_NODRIVER;
        }
        std::size_t aborted = 0;
        for (std::size_t i = 0; i < port->pending.size(); ++i) {
            Pending& p = port->pending[i];
            if (i == 0 && p.dueNs != kNever) {
                const auto* bytes = reinterpret_cast<const std::uint8_t*>(p.header->lpData);
                state->bus->LongDone(port->key, {bytes, p.header->dwBufferLength}, now);
            } else {
                ++aborted;
            }
            Finish(p.header);
            done.push_back({port->desc, port->flags, MOM_DONE, reinterpret_cast<DWORD_PTR>(p.header)});
        }
        Log("open %lu: reset, %zu pending, %zu lost\n", static_cast<unsigned long>(user),
            port->pending.size(), aborted);
        state->bus->Reset(port->key, aborted, now);
        port->pending.clear();
        port->lastDueNs = 0;
        WriteVerdictLocked();
    }
    for (const Completion& c : done) {
        Notify(c);
    }
    return MMSYSERR_NOERROR;
}

DWORD ShortData(DWORD_PTR user, DWORD_PTR message) {
    Locked lock;
    OpenPort* port = FindOpen(user);
    if (port == nullptr) {
        return MMSYSERR_INVALHANDLE;
    }
    const std::uint64_t now = NowNs();
    if (RemovedUnder(*port, now)) {
        return MMSYSERR_NODRIVER;
    }
    if (port->stalled) {
        return MMSYSERR_ERROR;
    }
    state->bus->ShortMessage(port->key, static_cast<std::uint32_t>(message), now);
    return MMSYSERR_NOERROR;
}

}  // namespace
}  // namespace wineqlx

using namespace wineqlx;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_DETACH && state != nullptr) {
        // The process may end with threads still inside the lock; the last word is best effort.
        if (TryEnterCriticalSection(&state->lock)) {
            WriteVerdictLocked();
            LeaveCriticalSection(&state->lock);
        }
    }
    return TRUE;
}

__declspec(dllexport) LRESULT WINAPI DriverProc(DWORD_PTR, HDRVR, UINT message, LPARAM, LPARAM) {
    switch (message) {
        case DRV_LOAD:
        case DRV_FREE:
        case DRV_OPEN:
        case DRV_CLOSE:
        case DRV_ENABLE:
        case DRV_DISABLE:
            return 1;
        case DRV_QUERYCONFIGURE:
            return 0;
        case DRV_CONFIGURE:
            return DRVCNF_OK;
        case DRV_INSTALL:
        case DRV_REMOVE:
            return DRVCNF_RESTART;
        default:
            return 0;
    }
}

// clang-format off: versions 14 and 19 break a declaration with a calling convention differently.
__declspec(dllexport) DWORD WINAPI
    modMessage(UINT id, UINT message, DWORD_PTR user, DWORD_PTR param1, DWORD_PTR param2) {
    // clang-format on
    switch (message) {
        case DRVM_INIT:
            Init();
            return MMSYSERR_NOERROR;
        case DRVM_EXIT:
        case DRVM_ENABLE:
        case DRVM_DISABLE:
            return MMSYSERR_NOERROR;
        case MODM_GETNUMDEVS:
            Init();
            return static_cast<DWORD>(state->slotCount);
        case MODM_GETDEVCAPS:
            return GetCaps(id, user, reinterpret_cast<MIDIOUTCAPSW*>(param1), param2);
        case MODM_OPEN:
            return Open(id, reinterpret_cast<DWORD_PTR*>(user), reinterpret_cast<const MIDIOPENDESC*>(param1),
                        static_cast<DWORD>(param2));
        case MODM_CLOSE:
            return Close(user);
        case MODM_PREPARE:
            return Prepare(user, reinterpret_cast<MIDIHDR*>(param1), param2);
        case MODM_UNPREPARE:
            return Unprepare(user, reinterpret_cast<MIDIHDR*>(param1), param2);
        case MODM_LONGDATA:
            return LongData(user, reinterpret_cast<MIDIHDR*>(param1), param2);
        case MODM_DATA:
            return ShortData(user, param1);
        case MODM_RESET:
            return Reset(user);
        default:
            return MMSYSERR_NOTSUPPORTED;
    }
}

}  // extern "C"

#endif  // defined(_WIN32)

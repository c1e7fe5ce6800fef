// The simulated driver library: offers configured devices, answers the status request and records
// what it is given. See shlk_control.h for its configuration.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "device/driver_delete.h"
#include "sim/shlk/shlk_control.h"

#if defined(_WIN32)
#include <windows.h>
#define QLX_EXPORT extern "C" __declspec(dllexport)
#else
#include <chrono>
#include <mutex>
#include <thread>
#define QLX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// ---- The little the library needs from the OS: a recursive lock, a detached thread, a nap --------

#if defined(_WIN32)
class Lock {
public:
    // A critical section can be entered again by the thread that already holds it, so it plays the
    // same recursive role here that std::recursive_mutex plays on other platforms; the one
    // instance made by TheLock is never deleted.
    Lock() { InitializeCriticalSection(&section_); }
    void lock() { EnterCriticalSection(&section_); }
    void unlock() { LeaveCriticalSection(&section_); }

private:
    CRITICAL_SECTION section_;
};

// Takes ownership of the heap-allocated job and deletes it after running it, whether the job runs
// on a new thread or directly on the caller's thread.
DWORD WINAPI ThreadMain(LPVOID parameter) {
    std::unique_ptr<std::function<void()>> job(static_cast<std::function<void()>*>(parameter));
    (*job)();
    return 0;
}

void StartThread(std::function<void()> run) {
    auto* job = new std::function<void()>(std::move(run));
    HANDLE thread = CreateThread(nullptr, 0, &ThreadMain, job, 0, nullptr);
    if (thread == nullptr) {
        ThreadMain(job);  // no thread to be had: run it here rather than lose it
        return;
    }
    // Closing the handle only drops this reference; the thread keeps running and nothing waits for
    // it.
    CloseHandle(thread);
}

void NapMs(int ms) { Sleep(static_cast<DWORD>(ms)); }
#else
using Lock = std::recursive_mutex;

// The thread is detached, so nothing joins it; reply threads are tracked only through
// State::repliesInFlight, which QlxShlkWaitIdle polls.
void StartThread(std::function<void()> run) { std::thread(std::move(run)).detach(); }

void NapMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
#endif

// Allocated once and never freed, so the lock stays usable even while static objects are destroyed
// at exit, when detached threads may still take it.
Lock& TheLock() {
    static Lock* lock = new Lock();
    return *lock;
}

// Scoped guard around the single library lock. Because the lock is recursive, a receive or
// devices-changed callback run while it is held can call back into this library on the same
// thread.
class Held {
public:
    Held() { TheLock().lock(); }
    ~Held() { TheLock().unlock(); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
};

// ---- Configuration and records -------------------------------------------------------------------

const std::uint8_t kStatusRequest[14] = {0xF0, 0x00, 0x20, 0x29, 0x03, 0x01, 0x7F,
                                         0x60, 0x21, 0x00, 0x00, 0x00, 0x00, 0xF7};

// One configured device. When null is set, SimConnection::Device returns nullptr for that index;
// hasInput and hasOutput are returned unchanged by the matching SimDevice queries.
struct DeviceSpec {
    bool null = false;
    std::int32_t productId = 0;
    std::int32_t hasInput = 0;
    std::int32_t hasOutput = 0;
    bool nullInput = false;  // OpenInput gives null
};

// Thread delivers the status reply on a new thread after SendBytes has returned; Sync delivers it
// inside SendBytes; None sends no reply.
enum class ReplyMode { Thread, Sync, None };

class SimInput;

// Each field is bumped by one export or object method; inputs, outputs and connections also go
// down when the object is deleted, so they count live objects.
struct Counters {
    std::int32_t version = 0, create = 0, destroy = 0, connections = 0, deviceNew = 0, deviceDelete = 0,
                 productId = 0, hasInput = 0, hasOutput = 0, openInput = 0, openOutput = 0, inputDelete = 0,
                 outputDelete = 0, inputs = 0, outputs = 0, setCallback = 0, replies = 0;
};
// One of the counters above.
using Counter = std::int32_t Counters::*;

// The fields up to notifyScheduled are configuration, set by ResetLocked and SetLocked; the rest
// are records. The live lists hold plain pointers and own nothing.
struct State {
    std::vector<DeviceSpec> devices;
    std::int32_t version = 1;
    bool createNull = false;
    ReplyMode reply = ReplyMode::Thread;
    std::vector<std::uint8_t> status;
    std::string logPath;
    // -1 means SHLKCreate schedules no timed notification.
    int notifyMs = -1;
    bool notifyScheduled = false;

    Counters counts;
    std::vector<std::vector<std::uint8_t>> sent;
    std::vector<SimInput*> liveInputs;
    std::vector<QuenwickShadeLink::Connection*> liveConnections;
    // Raised in SendBytes before a reply thread starts and lowered by ReplyThread after its
    // delivery.
    int repliesInFlight = 0;
    bool initialised = false;
};

// Leaked for the same reason as the lock. Most callers must hold the lock, and anything but Ready
// assumes initialisation has already happened.
State& S() {
    static State* state = new State();
    return *state;
}

// Keeps only hex digits and turns each pair into a byte, ignoring everything else. For example,
// "a-b c" gives the single byte 0xAB, and the lone trailing c is dropped.
std::vector<std::uint8_t> ParseHex(const std::string& text) {
    std::vector<std::uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c)) != 0) {
            digits.push_back(c);
            if (digits.size() == 2) {
                bytes.push_back(static_cast<std::uint8_t>(std::strtoul(digits.c_str(), nullptr, 16)));
                digits.clear();
            }
        }
    }
    return bytes;
}

// Splits on ';' and skips empty items. "82:2/0:nullinput" gives productId 82; the sides become
// "2/0:nullinput"; the option after the second colon sets nullInput; the sides are cut to "2/0",
// giving hasInput 2 and hasOutput 0.
std::vector<DeviceSpec> ParseDevices(const std::string& text) {
    std::vector<DeviceSpec> devices;
    std::size_t start = 0;
    // Using <= lets the text after the last ';', or the whole text when there is none, be read as
    // one more item. A trailing ';' yields an empty final item, and start then passes size, which
    // ends the loop.
    while (start <= text.size()) {
        std::size_t end = text.find(';', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        if (item.empty()) {
            continue;
        }
        DeviceSpec spec;
        if (item == "null") {
            spec.null = true;
        } else {
            const std::size_t colon = item.find(':');
            // strtol stops at the colon, so only the leading digits count; an item with no leading
            // number gets product id 0.
            spec.productId = static_cast<std::int32_t>(std::strtol(item.c_str(), nullptr, 10));
            std::string sides = colon == std::string::npos ? std::string() : item.substr(colon + 1);
            const std::size_t option = sides.find(':');
            if (option != std::string::npos) {
                spec.nullInput = sides.substr(option + 1) == "nullinput";
                sides.resize(option);
            }
            const std::size_t slash = sides.find('/');
            if (slash != std::string::npos) {
                spec.hasInput = static_cast<std::int32_t>(std::strtol(sides.c_str(), nullptr, 10));
                spec.hasOutput =
                    static_cast<std::int32_t>(std::strtol(sides.c_str() + slash + 1, nullptr, 10));
            } else {
                // In the letter form, an 'i' or 'o' anywhere in the sides sets that side to 1;
                // "81:io" has both.
                spec.hasInput = sides.find('i') != std::string::npos ? 1 : 0;
                spec.hasOutput = sides.find('o') != std::string::npos ? 1 : 0;
            }
        }
        devices.push_back(spec);
    }
    return devices;
}

// The caller holds the lock. Unknown keys are ignored. For create, any value but "null" clears
// createNull; any reply value but "sync" or "none" selects Thread; an empty notify_ms turns the
// timed notification off.
void SetLocked(const std::string& key, const std::string& value) {
    State& s = S();
    if (key == "devices") {
        s.devices = ParseDevices(value);
    } else if (key == "version") {
        s.version = static_cast<std::int32_t>(std::strtol(value.c_str(), nullptr, 10));
    } else if (key == "create") {
        s.createNull = value == "null";
    } else if (key == "reply") {
        s.reply = value == "sync" ? ReplyMode::Sync : value == "none" ? ReplyMode::None : ReplyMode::Thread;
    } else if (key == "status") {
        s.status = ParseHex(value);
    } else if (key == "log") {
        s.logPath = value;
    } else if (key == "notify_ms") {
        s.notifyMs = value.empty() ? -1 : static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
    }
}

// Restores the defaults and empties counters and records, then applies any QLX_SHLK_<KEY>
// environment variables through SetLocked. For example, QLX_SHLK_NOTIFY_MS sets notify_ms.
// Variables that are not set keep the default.
void ResetLocked() {
    State& s = S();
    s.devices = ParseDevices("81:io");
    s.version = 1;
    s.createNull = false;
    s.reply = ReplyMode::Thread;
    s.status = ParseHex("F0 00 20 29 03 01 7F 20 00 09 05 01 00 F7");
    s.logPath.clear();
    s.notifyMs = -1;
    s.notifyScheduled = false;
    s.counts = Counters{};
    s.sent.clear();
    // A reset starts a new process's library: what the last one never gave back is set aside (kept
    // reachable, as the process that held it would have), and the lists start empty, so the next
    // process's allocations are the same every time.
    static auto* setAside = new std::vector<void*>();
    setAside->insert(setAside->end(), s.liveConnections.begin(), s.liveConnections.end());
    // Swapping with a fresh vector releases the old buffer as well as the elements, which clear
    // alone would keep.
    std::vector<SimInput*>().swap(s.liveInputs);
    std::vector<QuenwickShadeLink::Connection*>().swap(s.liveConnections);
    const char* keys[] = {"devices", "version", "create", "reply", "status", "log", "notify_ms"};
    for (const char* key : keys) {
        std::string name = "QLX_SHLK_";
        for (const char* c = key; *c != '\0'; ++c) {
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
        }
        if (const char* value = std::getenv(name.c_str())) {
            SetLocked(key, value);
        }
    }
    s.initialised = true;
}

// Initialises on first use. It must be called with the lock held, and it comes before anything
// that reads configuration.
State& Ready() {
    if (!S().initialised) {
        ResetLocked();
    }
    return S();
}

// Opens the file in append mode and closes it on each call, so every line is on disk as soon as it
// is written. If the path is empty or cannot be opened, nothing is logged. A line looks like "sent
// 01 02": the label, then each byte as two hex digits.
void LogLocked(const char* what, const std::uint8_t* bytes, std::int32_t length) {
    const std::string& path = S().logPath;
    if (path.empty()) {
        return;
    }
    if (FILE* file = std::fopen(path.c_str(), "a")) {
        std::fputs(what, file);
        for (std::int32_t i = 0; i < length; ++i) {
            std::fprintf(file, " %02X", static_cast<unsigned>(bytes[i]));
        }
        std::fputc('\n', file);
        std::fclose(file);
    }
}

// ---- The objects handed out ----------------------------------------------------------------------

class SimInput final : public DriverObject<DriverInput, SimInput> {
public:
    // Registering in liveInputs is what lets DeliverReplyLocked and QlxShlkDeliver find this
    // input. Ready is used here because this may be the first call into the library.
    explicit SimInput(std::size_t device) : device_(device) {
        Held held;
        ++Ready().counts.inputs;
        S().liveInputs.push_back(this);
    }
    ~SimInput() {
        // Taking the lock waits for a delivery in progress; after this no callback comes.
        Held held;
        auto& live = S().liveInputs;
        for (auto it = live.begin(); it != live.end(); ++it) {
            if (*it == this) {
                live.erase(it);
                break;
            }
        }
        ++S().counts.inputDelete;
        --S().counts.inputs;
    }
    SimInput(const SimInput&) = delete;
    SimInput& operator=(const SimInput&) = delete;

    std::int32_t Reserved1() override { return 0; }
    // Replaces any earlier callback. A null callback stops deliveries, because DeliverLocked then
    // reports false. It always returns 1.
    std::int32_t SetReceiveCallback(ReceiveCallback callback, void* context) override {
        Held held;
        ++S().counts.setCallback;
        callback_ = callback;
        context_ = context;
        LogLocked("set-callback", nullptr, 0);
        return 1;
    }

    // Lock held.
    bool DeliverLocked(const std::uint8_t* bytes, std::int32_t length) {
        // The false return tells callers not to count or log a delivery.
        if (callback_ == nullptr) {
            return false;
        }
        callback_(bytes, length, context_);
        return true;
    }
    std::size_t DeviceIndex() const { return device_; }

private:
    std::size_t device_;
    ReceiveCallback callback_ = nullptr;
    void* context_ = nullptr;
};

// Hands the status reply to the inputs of one device. Lock held.
void DeliverReplyLocked(std::size_t device) {
    // The status and the input list are copied first, so a callback that sets a new status or
    // opens inputs does not change the vectors being walked.
    State& s = S();
    const std::vector<std::uint8_t> reply = s.status;
    const std::vector<SimInput*> inputs = s.liveInputs;
    for (SimInput* input : inputs) {
        // Only inputs opened on this device index receive the reply, and each one with a callback
        // adds one to replies.
        if (input->DeviceIndex() == device &&
            input->DeliverLocked(reply.data(), static_cast<std::int32_t>(reply.size()))) {
            ++s.counts.replies;
            LogLocked("reply", reply.data(), static_cast<std::int32_t>(reply.size()));
        }
    }
}

// Runs on a detached thread. The count drops only after the callbacks return, so QlxShlkWaitIdle
// reports idle only once delivery has finished.
void ReplyThread(std::size_t device) {
    Held held;
    DeliverReplyLocked(device);
    --S().repliesInFlight;
}

class SimOutput final : public DriverObject<DriverOutput, SimOutput> {
public:
    // Ready is used for the same reason as in SimInput: this may be the library's first use.
    explicit SimOutput(std::size_t device) : device_(device) {
        Held held;
        ++Ready().counts.outputs;
    }
    ~SimOutput() {
        Held held;
        ++S().counts.outputDelete;
        --S().counts.outputs;
    }
    SimOutput(const SimOutput&) = delete;
    SimOutput& operator=(const SimOutput&) = delete;

    std::int32_t Reserved1() override { return 0; }
    // Every message is recorded, and a negative length is recorded as empty. Only an exact 14-byte
    // match with kStatusRequest triggers a reply, chosen by the current reply mode. It always
    // returns 1.
    std::int32_t SendBytes(const std::uint8_t* bytes, std::int32_t length) override {
        Held held;
        State& s = S();
        s.sent.emplace_back(bytes, bytes + (length > 0 ? length : 0));
        LogLocked("sent", bytes, length);
        const bool request = length == 14 && std::memcmp(bytes, kStatusRequest, 14) == 0;
        if (!request) {
            return 1;
        }
        if (s.reply == ReplyMode::Sync) {
            DeliverReplyLocked(device_);
        } else if (s.reply == ReplyMode::Thread) {
            // Counting before the thread starts means QlxShlkWaitIdle cannot see zero between this
            // call and the thread's start.
            ++s.repliesInFlight;
            // The thread must take the lock that this call still holds, so a threaded reply can
            // arrive only after SendBytes has returned.
            StartThread([device = device_] { ReplyThread(device); });
        }
        return 1;
    }

private:
    std::size_t device_;
};

// Keeps its own copy of the spec; each query and open is counted under the lock.
class SimDevice final : public DriverObject<DriverDevice, SimDevice> {
public:
    SimDevice(const DeviceSpec& spec, std::size_t index) : spec_(spec), index_(index) {
        Held held;
        ++S().counts.deviceNew;
    }
    ~SimDevice() {
        Held held;
        ++S().counts.deviceDelete;
    }
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    std::int32_t Reserved1() override { return 0; }
    std::int32_t Reserved2() override { return 0; }
    std::int32_t ProductId() override {
        Count(&Counters::productId);
        return spec_.productId;
    }
    std::int32_t HasInput() override {
        Count(&Counters::hasInput);
        return spec_.hasInput;
    }
    std::int32_t HasOutput() override {
        Count(&Counters::hasOutput);
        return spec_.hasOutput;
    }
    // The index is ignored. Each call makes a new input tied to this device's index, unless the
    // spec asks for nullptr.
    DriverInput* OpenInput(std::int32_t /*index*/) override {
        Count(&Counters::openInput);
        if (spec_.nullInput) {
            return nullptr;
        }
        return new SimInput(index_);
    }
    DriverOutput* OpenOutput(std::int32_t /*index*/) override {
        Count(&Counters::openOutput);
        return new SimOutput(index_);
    }

private:
    // Takes a pointer to a member, so each accessor can bump its own counter through one locked
    // helper.
    static void Count(Counter counter) {
        Held held;
        ++(S().counts.*counter);
    }
    DeviceSpec spec_;
    std::size_t index_;
};

// Copies the device list at creation, so a later "devices" setting does not change connections
// already made.
class SimConnection final : public DriverObject<QuenwickShadeLink::Connection, SimConnection> {
public:
    SimConnection(DevicesChangedCallback callback, BaseDevice* context, std::vector<DeviceSpec> devices)
        : callback_(callback), context_(context), devices_(std::move(devices)) {}
    SimConnection(const SimConnection&) = delete;
    SimConnection& operator=(const SimConnection&) = delete;

    std::int32_t DeviceCount() override { return static_cast<std::int32_t>(devices_.size()); }
    // Returns nullptr for an index out of range or a null spec; otherwise each call makes a new
    // SimDevice.
    DriverDevice* Device(std::int32_t index) override {
        if (index < 0 || static_cast<std::size_t>(index) >= devices_.size() ||
            devices_[static_cast<std::size_t>(index)].null) {
            return nullptr;
        }
        return new SimDevice(devices_[static_cast<std::size_t>(index)], static_cast<std::size_t>(index));
    }
    // Calls back without taking the lock; NotifyNewest depends on that.
    void Notify() const { callback_(context_); }

private:
    DevicesChangedCallback callback_;
    BaseDevice* context_;
    std::vector<DeviceSpec> devices_;
};

// Calls the devices-changed callback of the newest connection, without the lock held (the
// callback comes straight back into SHLKDestroy and SHLKCreate).
bool NotifyNewest() {
    SimConnection* newest = nullptr;
    {
        Held held;
        if (S().liveConnections.empty()) {
            return false;
        }
        // The newest connection is the one pushed last; only SimConnection objects are ever
        // pushed, so the cast holds.
        newest = static_cast<SimConnection*>(S().liveConnections.back());
        LogLocked("notify", nullptr, 0);
    }
    newest->Notify();
    return true;
}

// If no connection exists when the nap ends, nothing is called.
void NotifyThread(int delayMs) {
    NapMs(delayMs);
    NotifyNewest();
}

}  // namespace

// ---- Exports -------------------------------------------------------------------------------------

QLX_EXPORT std::int32_t SHLK_CALL SHLKGetVersion() {
    // Ready means the first call reads the environment configuration.
    Held held;
    ++Ready().counts.version;
    LogLocked("version", nullptr, 0);
    return S().version;
}

QLX_EXPORT QuenwickShadeLink::Connection* SHLK_CALL SHLKCreate(DevicesChangedCallback callback,
                                                               BaseDevice* context) {
    Held held;
    State& s = Ready();
    ++s.counts.create;
    LogLocked("create", nullptr, 0);
    // The call is counted and logged even when it returns nullptr.
    if (s.createNull || callback == nullptr) {
        return nullptr;
    }
    // No exception leaves the library: without memory there is no connection.
    SimConnection* connection = nullptr;
    try {
        // Reserving before allocating leaves nothing to clean up if either step throws.
        s.liveConnections.reserve(s.liveConnections.size() + 1);
        connection = new SimConnection(callback, context, s.devices);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    s.liveConnections.push_back(connection);  // room reserved: cannot throw
    ++s.counts.connections;
    // Only the first successful create after a reset schedules the timed notification; later
    // creates do not schedule another.
    if (s.notifyMs >= 0 && !s.notifyScheduled) {
        s.notifyScheduled = true;
        StartThread([delay = s.notifyMs] { NotifyThread(delay); });
    }
    return connection;
}

#if !defined(QLX_SHLK_WITHOUT_DESTROY)
// A pointer is deleted only if it is found in liveConnections. It is removed there first, so a
// second destroy of the same pointer finds nothing. The count and the list change under the lock,
// and the deletion happens after the lock is released.
QLX_EXPORT void SHLK_CALL SHLKDestroy(QuenwickShadeLink::Connection* connection) {
    {
        Held held;
        State& s = Ready();
        ++s.counts.destroy;
        LogLocked("destroy", nullptr, 0);
        auto& live = s.liveConnections;
        bool known = false;
        for (auto it = live.begin(); it != live.end(); ++it) {
            if (*it == connection) {
                live.erase(it);
                known = true;
                break;
            }
        }
        if (!known) {
            return;  // not ours, or given back twice: leave it alone
        }
        --s.counts.connections;
    }
    DeleteDriverObject(connection);
}
#endif

// ---- Control exports -----------------------------------------------------------------------------

QLX_EXPORT void SHLK_CALL QlxShlkReset() {
    // Only configuration, counters, records and live lists are reset; repliesInFlight and any
    // threads already started are left as they are.
    Held held;
    ResetLocked();
}

// Ready comes first so that a later first-use initialisation cannot overwrite this setting with
// defaults. A null key becomes empty and matches no setting.
QLX_EXPORT void SHLK_CALL QlxShlkSet(const char* key, const char* value) {
    Held held;
    Ready();
    SetLocked(key == nullptr ? "" : key, value == nullptr ? "" : value);
}

// Looks the name up in a table built from the current counters; an unknown name gives -1. "sent"
// is the number of recorded messages rather than a counter.
QLX_EXPORT std::int32_t SHLK_CALL QlxShlkCount(const char* name) {
    Held held;
    const Counters& c = Ready().counts;
    const std::string n = name == nullptr ? "" : name;
    const struct {
        const char* name;
        std::int32_t value;
    } table[] = {{"version", c.version},
                 {"create", c.create},
                 {"destroy", c.destroy},
                 {"connections", c.connections},
                 {"device_new", c.deviceNew},
                 {"device_delete", c.deviceDelete},
                 {"product_id", c.productId},
                 {"has_input", c.hasInput},
                 {"has_output", c.hasOutput},
                 {"open_input", c.openInput},
                 {"open_output", c.openOutput},
                 {"input_delete", c.inputDelete},
                 {"output_delete", c.outputDelete},
                 {"inputs", c.inputs},
                 {"outputs", c.outputs},
                 {"set_callback", c.setCallback},
                 {"sent", static_cast<std::int32_t>(S().sent.size())},
                 {"replies", c.replies}};
    for (const auto& entry : table) {
        if (n == entry.name) {
            return entry.value;
        }
    }
    return -1;
}

// Returns the full length even when it copies less. For example, a 14-byte message with capacity 4
// copies 4 bytes and returns 14. Passing a null buffer gives just the length.
QLX_EXPORT std::int32_t SHLK_CALL QlxShlkSent(std::int32_t index, std::uint8_t* out, std::int32_t capacity) {
    Held held;
    const auto& sent = Ready().sent;
    if (index < 0 || static_cast<std::size_t>(index) >= sent.size()) {
        return -1;
    }
    const auto& message = sent[static_cast<std::size_t>(index)];
    const auto length = static_cast<std::int32_t>(message.size());
    if (out != nullptr && capacity > 0) {
        std::memcpy(out, message.data(), static_cast<std::size_t>(length < capacity ? length : capacity));
    }
    return length;
}

// The timeout counts naps of about a millisecond, not clock time. With timeoutMs 2 it checks three
// times with two naps between them, then returns 0; a zero or negative timeout checks once.
QLX_EXPORT std::int32_t SHLK_CALL QlxShlkWaitIdle(std::int32_t timeoutMs) {
    for (std::int32_t waited = 0;; ++waited) {
        {
            Held held;
            if (S().repliesInFlight == 0) {
                return 1;
            }
        }
        if (waited >= timeoutMs) {
            return 0;
        }
        NapMs(1);
    }
}

QLX_EXPORT std::int32_t SHLK_CALL QlxShlkNotify(std::int32_t onOwnThread) {
    // Returns 1 at once, even if no connection exists when the thread runs.
    if (onOwnThread != 0) {
        StartThread([] { NotifyThread(0); });
        return 1;
    }
    return NotifyNewest() ? 1 : 0;
}

// Gives the bytes to every live input, whatever its device, with the lock held. It returns how
// many had a callback and does not log or count these as replies.
QLX_EXPORT std::int32_t SHLK_CALL QlxShlkDeliver(const std::uint8_t* bytes, std::int32_t length) {
    Held held;
    std::int32_t delivered = 0;
    const std::vector<SimInput*> inputs = S().liveInputs;
    for (SimInput* input : inputs) {
        if (input->DeliverLocked(bytes, length)) {
            ++delivered;
        }
    }
    return delivered;
}

// KERNEL32 of the host stand-in.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "platform/host/faults.h"
#include "platform/host/modules.h"
#include "platform/host/objects.h"
#include "platform/host/resources.h"
#include "platform/host/scheduler.h"
#include "platform/host/sim.h"
#include "platform/host/windowing.h"
#include "platform/win32.h"

namespace {

using host::Guard;

// A manual-reset event stays signalled through every wait until ResetEvent; an auto-reset one is
// cleared by the first wait that acquires it.
class Event : public host::KernelObject {
public:
    Event(bool manual, bool signalled) : manual_(manual), signalled_(signalled) {}
    bool Signalled() const override { return signalled_; }
    void Acquired() override {
        if (!manual_) {
            signalled_ = false;
        }
    }
    void Set(bool value) { signalled_ = value; }

private:
    bool manual_;
    bool signalled_;
};

// Signalled once its worker sets ended, so a wait on a thread handle returns only after the thread
// has finished.
class Thread : public host::KernelObject {
public:
    bool Signalled() const override { return ended; }
    bool ended = false;
};

// Each thread keeps its own last error, as GetLastError reports it per thread.
thread_local DWORD lastError = 0;

// Resource table: the built-in entries from res/, changed by tests through sim::SetResource.
using ResourceKey = std::pair<int, int>;
using ResourceBytes = std::shared_ptr<const std::vector<std::uint8_t>>;
// Keys are (type, id) pairs as ResourceInt gives them; values are shared so a handed-out block
// outlives its table entry.
struct Resources {
    std::map<ResourceKey, ResourceBytes> table;
};
Resources& R() {
    static Resources* r = new Resources();
    return *r;
}
void LoadBuiltinResourcesLocked() {
    R().table.clear();
    std::size_t count = 0;
    const host::BuiltinResource* entries = host::BuiltinResources(&count);
    for (std::size_t i = 0; i < count; ++i) {
        R().table[{entries[i].type, entries[i].id}] = std::make_shared<const std::vector<std::uint8_t>>(
            entries[i].bytes, entries[i].bytes + entries[i].size);
    }
}
// An integer resource name becomes its id; a string name or type maps to -1.
int ResourceInt(LPCSTR name) {
    return IS_INTRESOURCE(name) ? static_cast<int>(reinterpret_cast<ULONG_PTR>(name)) : -1;
}

// lines collects every OutputDebugStringA text; sink, when set, also receives each line as it
// comes.
struct DebugChannel {
    std::vector<std::string> lines;
    std::function<void(const std::string&)> sink;
};
DebugChannel& D() {
    static DebugChannel* d = new DebugChannel();
    return *d;
}

DWORD majorVersion = 10;

// Threads made by CreateThread that have not ended yet.
int liveThreads = 0;

// What a thread made by CreateThread throws in ExitProcess, caught where the thread began.
struct ProcessEnded {};
// Those threads, while they run: ExitProcess ends the others (the one that runs WinMain).
std::set<std::thread::id> startedThreads;
// Empty until ExitProcess stores the program's exit code.
std::optional<int> processExitCode;

// Reset brings back the built-in resources, drops debug lines and the exit code, and restores
// version 10; the debug sink and the thread bookkeeping are kept.
const host::ResetHook resetKernel([] {
    LoadBuiltinResourcesLocked();
    D().lines.clear();
    majorVersion = 10;
    processExitCode.reset();
});

DWORD WaitFor(HANDLE handle, DWORD milliseconds);

}  // namespace

// ---- Resources -----------------------------------------------------------------------------------

HMODULE WINAPI GetModuleHandleA(LPCSTR moduleName) {
    host::Call call("GetModuleHandleA");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    // The executable's own module, or one of the system's (kernel32_modules.cpp).
    static int self = 0;
    // A null name gives a handle to the executable itself: the address of a function-local static,
    // distinct from every system module handle.
    return moduleName == nullptr ? reinterpret_cast<HMODULE>(&self) : host::SystemModuleHandle(moduleName);
}

namespace host {

// The built-in entries load lazily on the first lookup of an empty table; the returned pointer
// keeps the bytes alive even if a test replaces the entry afterwards.
std::shared_ptr<const std::vector<std::uint8_t>> ResourceData(LPCSTR type, LPCSTR name) {
    Guard lock(host::Mutex());
    if (R().table.empty()) {
        LoadBuiltinResourcesLocked();
    }
    auto it = R().table.find({ResourceInt(type), ResourceInt(name)});
    return it == R().table.end() ? nullptr : it->second;
}

}  // namespace host

HRSRC WINAPI FindResourceA(HMODULE /*module*/, LPCSTR name, LPCSTR type) {
    host::Call call("FindResourceA");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    // The handle is the entry's byte block, which lives as long as the process keeps it in the table
    // or a ResourceOverride keeps it.
    std::shared_ptr<const std::vector<std::uint8_t>> data = host::ResourceData(type, name);
    // The const is cast away only to fit HRSRC; the vector is never written through this handle.
    return data ? reinterpret_cast<HRSRC>(const_cast<std::vector<std::uint8_t>*>(data.get())) : nullptr;
}

HGLOBAL WINAPI LoadResource(HMODULE /*module*/, HRSRC resource) {
    host::Call call("LoadResource");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    // The loaded handle is the same vector pointer as the found one, so SizeofResource and
    // LockResource accept either.
    return resource;
}

DWORD WINAPI SizeofResource(HMODULE /*module*/, HRSRC resource) {
    host::Call call("SizeofResource");
    if (call.FailsSettingLastError()) {
        return 0;
    }
    // A null handle gives 0 without setting the last error.
    if (resource == nullptr) {
        return 0;
    }
    return static_cast<DWORD>(reinterpret_cast<const std::vector<std::uint8_t>*>(resource)->size());
}

LPVOID WINAPI LockResource(HGLOBAL data) {
    host::Call call("LockResource");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    if (data == nullptr) {
        return nullptr;
    }
    auto* bytes = static_cast<std::vector<std::uint8_t>*>(data);
    // An empty vector's data() need not be a valid pointer, so the vector's own address is
    // returned and a found, empty resource still locks to non-null.
    return bytes->empty() ? static_cast<LPVOID>(bytes) : bytes->data();
}

// ---- Debugger channel ----------------------------------------------------------------------------

void WINAPI OutputDebugStringA(LPCSTR text) {
    host::Call call("OutputDebugStringA", false);
    std::string line = text == nullptr ? std::string() : std::string(text);
    std::function<void(const std::string&)> sink;
    {
        Guard lock(host::Mutex());
        D().lines.push_back(line);
        sink = D().sink;
    }
    if (sink) {
        sink(line);
    }
}

// ---- Events, waits, handles ----------------------------------------------------------------------

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES /*attributes*/, BOOL manualReset, BOOL initialState,
                           LPCSTR /*name*/) {
    host::Call call("CreateEventA");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    Guard lock(host::Mutex());
    // Security attributes and names are ignored: each call makes a new, unnamed event.
    return host::AddHandleLocked(std::make_shared<Event>(manualReset != FALSE, initialState != FALSE));
}

namespace {
BOOL SetEventState(HANDLE handle, bool value) {
    Guard lock(host::Mutex());
    // A handle to anything other than an Event, such as a thread, fails the cast and is reported
    // as an invalid handle.
    auto event = std::dynamic_pointer_cast<Event>(host::FindHandleLocked(handle));
    if (!event) {
        lastError = 6;  // ERROR_INVALID_HANDLE
        return FALSE;
    }
    event->Set(value);
    // Called after the state change while the lock is still held, so any wait blocked in
    // BlockUntil can re-check its condition.
    host::WakeLocked();
    return TRUE;
}
}  // namespace

BOOL WINAPI SetEvent(HANDLE event) {
    host::Call call("SetEvent");
    if (call.FailsSettingLastError()) {
        return FALSE;
    }
    return SetEventState(event, true);
}
BOOL WINAPI ResetEvent(HANDLE event) {
    host::Call call("ResetEvent");
    if (call.FailsSettingLastError()) {
        return FALSE;
    }
    return SetEventState(event, false);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    host::Call call("WaitForSingleObject");
    if (call.FailsSettingLastError()) {
        return WAIT_FAILED;
    }
    return WaitFor(handle, milliseconds);
}

namespace {
// Holding the object through a shared_ptr keeps it alive even if its handle is closed during the
// wait.
DWORD WaitFor(HANDLE handle, DWORD milliseconds) {
    Guard lock(host::Mutex());
    std::shared_ptr<host::KernelObject> object = host::FindHandleLocked(handle);
    if (!object) {
        lastError = 6;
        return WAIT_FAILED;
    }
    std::optional<host::Nanos> deadline;
    if (milliseconds != INFINITE) {
        // INFINITE leaves no deadline; 250 ms puts the deadline at 250 * kNanosPerMilli past the
        // current simulated time.
        deadline = host::NowLocked() + host::Nanos{milliseconds} * host::kNanosPerMilli;
    }
    auto signalled = [&] { return object->Signalled(); };
    if (!host::BlockUntil(lock, signalled, deadline)) {
        return WAIT_TIMEOUT;
    }
    // Acquired runs only on success, so a timed-out wait never clears an auto-reset event.
    object->Acquired();
    return WAIT_OBJECT_0;
}
}  // namespace

BOOL WINAPI CloseHandle(HANDLE handle) {
    host::Call call("CloseHandle");
    if (call.FailsSettingLastError()) {
        return FALSE;  // the handle stays open
    }
    Guard lock(host::Mutex());
    if (!host::CloseHandleLocked(handle)) {
        lastError = 6;
        return FALSE;
    }
    return TRUE;
}

DWORD WINAPI GetLastError() {
    // Not failable, so it can always read the error a faulted call just set.
    host::Call call("GetLastError", false);
    return lastError;
}

void host::SetLastErrorCode(DWORD error) { lastError = error; }

namespace host {
int LiveThreadsLocked() { return liveThreads; }
}  // namespace host

// ---- Threads and time ----------------------------------------------------------------------------

HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES /*attributes*/, SIZE_T /*stackSize*/,
                           LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD /*creationFlags*/,
                           LPDWORD threadId) {
    // The handle, the start ticket and the live count are all taken under one lock before the
    // thread exists, so WaitForThreads counts it even before it runs.
    host::Call call("CreateThread");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    auto thread = std::make_shared<Thread>();
    HANDLE handle = nullptr;
    std::uint64_t ticket = 0;
    {
        Guard lock(host::Mutex());
        handle = host::AddHandleLocked(thread);
        ticket = host::ThreadStartingLocked();
        ++liveThreads;
    }
    std::thread worker([thread, start, parameter, ticket] {
        // The ticket from ThreadStartingLocked is handed to the new thread here, before any of the
        // program's code runs.
        host::EnterStartedThread(ticket);
        {
            host::PlatformCode platform;  // the system's bookkeeping, not the program's
            Guard lock(host::Mutex());
            startedThreads.insert(std::this_thread::get_id());
        }
        try {
            // The start routine's return value is discarded; ProcessEnded is the only exception
            // caught.
            start(parameter);
        } catch (const ProcessEnded&) {
            // ExitProcess: this thread ends with the process.
        }
        // Ending bookkeeping: ended makes the thread handle signalled, and the live count falls
        // only after the program's code has returned or ExitProcess has unwound it.
        host::PlatformCode platform;
        Guard lock(host::Mutex());
        startedThreads.erase(std::this_thread::get_id());
        thread->ended = true;
        --liveThreads;
        host::ThreadEndedLocked();
    });
    if (threadId != nullptr) {
        *threadId = static_cast<DWORD>(std::hash<std::thread::id>{}(worker.get_id()));
    }
    // Detached: the shared Thread object, captured by the lambda, tracks the end even if the
    // program closes the handle first.
    worker.detach();
    return handle;
}

// The test's process cannot end: the thread that runs WinMain (every thread not made by
// CreateThread) gets the exit code as its quit message, which ends its message loop with that code,
// and a thread made by CreateThread ends here. The program calls it from its worker only; from any
// other thread the test process ends.
void WINAPI ExitProcess(UINT exitCode) {
    host::Call call("ExitProcess", false);
    bool started = false;
    {
        Guard lock(host::Mutex());
        processExitCode = static_cast<int>(exitCode);
        // Only threads registered by CreateThread's worker count as started; the thread running
        // WinMain never is.
        started = startedThreads.contains(std::this_thread::get_id());
        // Every message queue of a thread not made by CreateThread gets quit, carrying the exit
        // code, so its message loop ends with that code.
        for (auto& [id, queue] : host::WM().queues) {
            if (!startedThreads.contains(id)) {
                queue.quit = true;
                queue.quitCode = static_cast<int>(exitCode);
            }
        }
        host::WakeLocked();
    }
    if (started) {
        // Unwinds to the catch in CreateThread's worker; the Call destructor decrements depth on
        // the way out.
        throw ProcessEnded{};
    }
    std::abort();  // only a worker of the program ends the process
}

DWORD WINAPI GetCurrentThreadId() {
    host::Call call("GetCurrentThreadId", false);
    return static_cast<DWORD>(std::hash<std::thread::id>{}(std::this_thread::get_id()));
}

void WINAPI Sleep(DWORD milliseconds) {
    host::Call call("Sleep", false);
    Guard lock(host::Mutex());
    // The condition never holds, so the wait lasts the full simulated interval; Sleep is not
    // failable.
    auto never = [] { return false; };
    host::BlockUntil(lock, never, host::NowLocked() + host::Nanos{milliseconds} * host::kNanosPerMilli);
}

DWORD WINAPI GetTickCount() {
    host::Call call("GetTickCount", false);
    Guard lock(host::Mutex());
    // Simulated nanoseconds, truncated to whole milliseconds and then to DWORD.
    return static_cast<DWORD>(host::NowLocked() / host::kNanosPerMilli);
}

// ---- OS version ----------------------------------------------------------------------------------

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    host::Call call("GetVersionExA");
    if (call.FailsSettingLastError()) {
        return FALSE;
    }
    // Only the exact OSVERSIONINFOA size is accepted; any other size, or a null pointer, fails
    // without setting the last error.
    if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        return FALSE;
    }
    Guard lock(host::Mutex());
    info->dwMajorVersion = majorVersion;
    info->dwMinorVersion = 0;
    // The build number is fixed; only the major version can be changed, through
    // SetWindowsMajorVersion.
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;  // VER_PLATFORM_WIN32_NT
    info->szCSDVersion[0] = '\0';
    return TRUE;
}

// ---- Control surface -----------------------------------------------------------------------------

namespace sim {

// The clock is reset first and the reset hooks run last, all under one hold of the mutex.
void Reset(bool realTime) {
    Guard lock(host::Mutex());
    host::ResetClockLocked(realTime);
    host::TakeTurnsLocked(lock);
    host::RunResetHooksLocked();
}

std::uint64_t NowNs() {
    Guard lock(host::Mutex());
    return host::NowLocked();
}

// timeNs is an absolute simulated time, on the same clock NowNs reports.
void At(std::uint64_t timeNs, std::function<void()> fn) {
    Guard lock(host::Mutex());
    host::ScheduleLocked(timeNs, std::move(fn));
}

std::optional<int> ProcessExitCode() {
    Guard lock(host::Mutex());
    return processExitCode;
}

std::size_t OpenHandleCount() {
    Guard lock(host::Mutex());
    return host::OpenHandleCountLocked();
}

// Calls WaitFor directly, so the test's wait is neither counted nor faulted; the handle stays
// open.
void JoinThread(HANDLE thread) {
    host::PlatformCode platform;
    WaitFor(thread, INFINITE);
}

// True when every CreateThread thread has ended within timeoutNs of simulated time from now.
bool WaitForThreads(std::uint64_t timeoutNs) {
    host::PlatformCode platform;
    Guard lock(host::Mutex());
    auto allEnded = [] { return liveThreads == 0; };
    return host::BlockUntil(lock, allEnded, host::NowLocked() + timeoutNs);
}

std::vector<std::string> DebugLines() {
    Guard lock(host::Mutex());
    return D().lines;
}

void ClearDebugLines() {
    Guard lock(host::Mutex());
    D().lines.clear();
}

void SetDebugSink(std::function<void(const std::string&)> sink) {
    Guard lock(host::Mutex());
    D().sink = std::move(sink);
}

// Both the C++ and C streams are flushed before fd 1 is swapped, so earlier output still reaches
// the real stdout.
StdoutCapture::StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    char path[] = "/tmp/qlx-stdout-XXXXXX";
    fileFd_ = mkstemp(path);
    if (fileFd_ >= 0) {
        // Unlinked at once, so the file vanishes when its descriptor closes; if mkstemp fails
        // nothing is redirected and Text returns empty.
        unlink(path);
        savedFd_ = dup(STDOUT_FILENO);
        dup2(fileFd_, STDOUT_FILENO);
    }
}

// Flushing first lands the last captured output in the file before fd 1 is pointed back at the
// saved stdout.
StdoutCapture::~StdoutCapture() {
    std::cout.flush();
    std::fflush(stdout);
    if (savedFd_ >= 0) {
        dup2(savedFd_, STDOUT_FILENO);
        close(savedFd_);
    }
    if (fileFd_ >= 0) {
        close(fileFd_);
    }
}

std::string StdoutCapture::Text() {
    std::cout.flush();
    std::fflush(stdout);
    std::string text;
    if (fileFd_ < 0) {
        return text;
    }
    // The file's size comes from seeking to its end; pread then reads from offset 0, and a short
    // or failed read shrinks the text to what arrived.
    off_t end = lseek(fileFd_, 0, SEEK_END);
    text.resize(static_cast<std::size_t>(end > 0 ? end : 0));
    if (!text.empty()) {
        ssize_t got = pread(fileFd_, text.data(), text.size(), 0);
        text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    }
    return text;
}

void SetResource(LPCSTR type, int id, std::vector<std::uint8_t> bytes) {
    Guard lock(host::Mutex());
    // Loading the built-in entries first matters: ResourceData loads them only into an empty
    // table, so an override set into an empty table would keep them out for good.
    if (R().table.empty()) {
        LoadBuiltinResourcesLocked();
    }
    R().table[{ResourceInt(type), id}] = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

void RemoveResource(LPCSTR type, int id) {
    Guard lock(host::Mutex());
    if (R().table.empty()) {
        LoadBuiltinResourcesLocked();
    }
    R().table.erase({ResourceInt(type), id});
}

namespace {
ResourceBytes CurrentResource(LPCSTR type, int id) {
    Guard lock(host::Mutex());
    if (R().table.empty()) {
        LoadBuiltinResourcesLocked();
    }
    auto it = R().table.find({ResourceInt(type), id});
    return it == R().table.end() ? nullptr : it->second;
}
}  // namespace

// previous_ is captured before the change and keeps the old bytes alive until the override ends.
ResourceOverride::ResourceOverride(LPCSTR type, int id, std::vector<std::uint8_t> bytes)
    : type_(type), id_(id), previous_(CurrentResource(type, id)) {
    SetResource(type, id, std::move(bytes));
}

ResourceOverride::ResourceOverride(LPCSTR type, int id)
    : type_(type), id_(id), previous_(CurrentResource(type, id)) {
    RemoveResource(type, id);
}

// Restores the entry the override found, or removes it when there was none.
ResourceOverride::~ResourceOverride() {
    Guard lock(host::Mutex());
    if (previous_) {
        R().table[{ResourceInt(type_), id_}] = previous_;
    } else {
        R().table.erase({ResourceInt(type_), id_});
    }
}

// GetVersionExA reports this major version until the next reset restores 10.
void SetWindowsMajorVersion(DWORD major) {
    Guard lock(host::Mutex());
    majorVersion = major;
}

}  // namespace sim

// The fault injector of the host stand-in: per-function call counts and the faults armed on them.
#include <map>
#include <string>
#include <vector>

#include "platform/host/faults.h"
#include "platform/host/objects.h"
#include "platform/host/scheduler.h"
#include "platform/host/sim.h"

namespace {

using host::Guard;

// calls counts each program-made call by function name, with a transparent comparator so a const
// char* name is looked up without building a string; armed holds the faults still waiting for
// their occurrence; hit records, in order, those that fired.
struct Injector {
    std::map<std::string, int, std::less<>> calls;
    std::vector<sim::Fault> armed;
    std::vector<sim::Fault> hit;
};

Injector& I() {
    // The injector is allocated once and never freed, so it stays reachable even during static
    // destruction.
    static auto* injector = new Injector();
    return *injector;
}

// A reset swaps in an empty injector: counts start again at zero and every armed or hit fault is
// dropped.
const host::ResetHook resetFaults([] { I() = Injector(); });

}  // namespace

namespace host {
namespace {

// How deep the calling thread is inside platform calls; 0 in program code.
thread_local int depth = 0;

// The call is counted before canFail is checked, so functions that cannot fail still show up in
// PlatformCalls.
std::optional<sim::Fault> CountCall(const char* function, bool canFail) {
    Guard lock(Mutex());
    Injector& injector = I();
    auto counted = injector.calls.find(function);
    if (counted == injector.calls.end()) {
        counted = injector.calls.emplace(function, 0).first;
    }
    // Occurrences start at 1: the third LoadLibraryA call has occurrence 3, and only a fault armed
    // for LoadLibraryA at 3 matches it.
    const int occurrence = ++counted->second;
    if (!canFail) {
        return std::nullopt;
    }
    for (auto it = injector.armed.begin(); it != injector.armed.end(); ++it) {
        // The first matching fault in arming order wins and is erased, so each armed fault hits at
        // most once.
        if (it->occurrence == occurrence && it->function == function) {
            sim::Fault fault = *it;
            injector.armed.erase(it);
            injector.hit.push_back(fault);
            return fault;
        }
    }
    return std::nullopt;
}

}  // namespace

Call::Call(const char* function, bool canFail) {
    // Only the outermost Call on a thread counts; nested platform calls see a nonzero depth and
    // leave fault_ empty.
    if (depth++ == 0) {
        fault_ = CountCall(function, canFail);
    }
}

Call::~Call() { --depth; }

std::optional<DWORD> Call::Fails() const {
    if (fault_ && fault_->kind == sim::FaultKind::Fails) {
        return fault_->error;
    }
    return std::nullopt;
}

bool Call::FailsSettingLastError() const {
    std::optional<DWORD> error = Fails();
    if (error) {
        SetLastErrorCode(*error);
    }
    return error.has_value();
}

// Resets depth so the callback's calls count as outermost, then restores the enclosing call's
// depth on exit.
ProgramCode::ProgramCode() : saved_(depth) { depth = 0; }
ProgramCode::~ProgramCode() { depth = saved_; }

PlatformCode::PlatformCode() { ++depth; }
PlatformCode::~PlatformCode() { --depth; }

}  // namespace host

namespace sim {

void InjectFault(const Fault& fault) {
    Guard lock(host::Mutex());
    I().armed.push_back(fault);
}

void FailNextCalls(const std::string& function, int count, DWORD error) {
    Guard lock(host::Mutex());
    auto counted = I().calls.find(function);
    // The new faults go to the next calls: with 3 calls made and count 2, occurrences 4 and 5
    // fail.
    const int made = counted == I().calls.end() ? 0 : counted->second;
    for (int i = 1; i <= count; ++i) {
        I().armed.push_back(Fault{function, made + i, FaultKind::Fails, error});
    }
}

std::map<std::string, int> PlatformCalls() {
    Guard lock(host::Mutex());
    return {I().calls.begin(), I().calls.end()};
}

std::vector<Fault> FaultsHit() {
    Guard lock(host::Mutex());
    return I().hit;
}

// depth is per thread, so this answers only for the calling thread.
bool InsidePlatformCall() { return host::depth > 0; }

}  // namespace sim

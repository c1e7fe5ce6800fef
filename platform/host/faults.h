// The fault injector's side inside the stand-in: every platform function opens a Call at its entry,
// which counts the call when the program made it and says whether it is to fail.
#pragma once

#include <optional>

#include "platform/host/api/types.h"
#include "platform/host/sim/faults.h"

namespace host {

// One call of a platform function, from its entry to its return. Only a call from outside the
// stand-in is the program's own: it is counted, and an armed fault may hit it. What the stand-in
// calls of its own functions meanwhile (a modal loop's GetMessageA, a completion's SetEvent) is
// part of this call, neither counted nor failed.
class Call {
public:
    // A function whose documentation gives it no failure is only counted (canFail false): a fault
    // armed for it never hits.
    explicit Call(const char* function, bool canFail = true);
    ~Call();
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The fault armed for this call, if any.
    const std::optional<sim::Fault>& Fault() const { return fault_; }
    // The error of a fault of kind Fails, for a function that returns its error code.
    std::optional<DWORD> Fails() const;
    // For a function that reports its failures through GetLastError: true when this call is to
    // fail, with the calling thread's last error set to the fault's error.
    bool FailsSettingLastError() const;

private:
    std::optional<sim::Fault> fault_;
};

// Program code called back from inside a platform call (a window or dialog procedure of the
// program): the calls it makes are the program's own again.
class ProgramCode {
public:
    ProgramCode();
    ~ProgramCode();
    ProgramCode(const ProgramCode&) = delete;
    ProgramCode& operator=(const ProgramCode&) = delete;

private:
    int saved_;
};

// Stand-in code that runs outside any platform call (timers of simulated devices): its calls of
// platform functions are not the program's.
class PlatformCode {
public:
    PlatformCode();
    ~PlatformCode();
    PlatformCode(const PlatformCode&) = delete;
    PlatformCode& operator=(const PlatformCode&) = delete;
};

// What the calling thread's GetLastError reports from now on.
void SetLastErrorCode(DWORD error);

}  // namespace host

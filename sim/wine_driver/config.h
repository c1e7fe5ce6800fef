// Configuration of the Wine MIDI driver, read once from the environment of the process that
// loads it. The test harness sets these before starting the program under test.
#pragma once

#include <cstdint>
#include <string>

#include "sim/wine_driver/stack.h"

namespace wineqlx {

struct DriverConfig {
    // QLX_WINE_SCENARIO: how the virtual Quadrilux Pro behaves, in the model's own text form
    // (port name, boot time, link rate, faults), e.g. "boot=2500ms,rate=31250,stall=9".
    std::string scenario;
    // QLX_WINE_DEVICE=absent: the device is not plugged in at all; it is not even counted.
    bool deviceAbsent = false;
    // QLX_WINE_EXTRA_PORT: a plain, always-present port listed before the device (empty: none).
    std::string extraPort;
    // QLX_WINE_LATER_PORT: another plain port, listed after the device (empty: none).
    std::string laterPort;
    // QLX_WINE_STACK: which Windows MIDI stack the driver behaves like (stack.h); empty: classic.
    std::string stackText;
    StackSettings stack;
    std::string stackProblem;  // why stackText could not be read (empty: it could)
    // QLX_WINE_SEED: the seed of what the stack does at random (when a port is published).
    std::uint64_t seed = 1;
    // QLX_WINE_VERDICT: Windows path of the verdict file (empty: none is written).
    std::string verdictPath;
    // QLX_WINE_LOG: Windows path of a log of every request winmm made (empty: no log).
    std::string logPath;
};

DriverConfig ReadConfig();

}  // namespace wineqlx

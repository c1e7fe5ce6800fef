// What the Wine MIDI driver hosts: the MIDI output ports behind which simulated devices live, listed
// as the chosen Windows MIDI stack lists them. The driver owns time, transport and winmm's calls;
// the bus answers for the ports and the devices. Every call is made with the driver's lock held,
// and never calls back into the driver. Plain portable C++: the host build tests it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace wineqlx {

struct DriverConfig;

// A port of the bus, whichever slot of winmm's list shows it now.
enum class PortKey { Extra, Main, Second, Later };

struct Listed {
    PortKey key;
    std::string name;
    // Changes every time the device comes back on the bus: an open belongs to one incarnation.
    unsigned incarnation;
};

class Bus {
public:
    virtual ~Bus() = default;
    // How many slots winmm counts. Fixed for the life of the process: winmm asks once. A slot with
    // nothing in it answers as gone.
    virtual int SlotCount() const = 0;
    // What slot `slot` of the list shows now.
    virtual std::optional<Listed> AtSlot(int slot, std::uint64_t nowNs) = 0;
    // The name of a port while that incarnation of it is on the bus; nullopt once it left.
    virtual std::optional<std::string> NameOf(PortKey key, unsigned incarnation, std::uint64_t nowNs) = 0;
    // 0 to accept the open, or the MMSYSERR_ code to refuse it with.
    virtual unsigned Open(PortKey key, unsigned incarnation, std::uint64_t nowNs) = 0;
    virtual void Close(PortKey key, std::uint64_t nowNs) = 0;
    struct LongPlan {
        unsigned result = 0;                          // non-zero: the long message is refused
        std::optional<std::uint64_t> transferNs = 0;  // nullopt: it never finishes
    };
    virtual LongPlan BeginLong(PortKey key, std::size_t length, std::uint64_t nowNs) = 0;
    // The bytes of a long message, read at the moment the transfer ends.
    virtual void LongDone(PortKey key, std::span<const std::uint8_t> bytes, std::uint64_t nowNs) = 0;
    virtual void ShortMessage(PortKey key, std::uint32_t message, std::uint64_t nowNs) = 0;
    // A reset handed `aborted` pending long messages back before the link had carried them.
    virtual void Reset(PortKey key, std::size_t aborted, std::uint64_t nowNs) = 0;
    // The verdict file's text: what the devices received and what they make of it.
    virtual std::string Report(std::uint64_t nowNs) = 0;
};

std::unique_ptr<Bus> MakeBus(const DriverConfig& config);

}  // namespace wineqlx

// The ALSA port source of the stand-in's WinMM, with ALSA itself replaced by a fake: names, the
// port list and its notifications, and a long message done only once the device took it.
#include <gmock/gmock.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/host/alsa/port_list.h"
#include "platform/host/alsa/port_source.h"
#include "platform/host/sim.h"
#include "platform/win32.h"

namespace {

using alsaports::RawPort;
constexpr std::uint64_t kMs = 1'000'000;

TEST(AlsaNames, ComposeFromCardAndPort) {
    struct Case {
        const char* card;
        const char* port;
        const char* name;
    };
    const Case cases[] = {
        {"Quadrilux Pro", "Quadrilux Pro MIDI 1", "Quadrilux Pro MIDI 1"},  // a USB-MIDI device
        {"Quadrilux Pro", "", "Quadrilux Pro"},
        {"", "Quadrilux Pro MIDI 1", "Quadrilux Pro MIDI 1"},
        {"Dummy", "Virtual Raw MIDI 0-0", "Dummy Virtual Raw MIDI 0-0"},    // the card's name added
        {"Quadrilux Pro", "Port\n\x01\xC3\xA9", "Quadrilux Pro Port????"},  // never raw control bytes
        // Cut to WinMM's 31 characters, the card's name first.
        {"Quadrilux Pro", "Some Very Long Port Name Of A Hub", "Quadrilux Pro Some Very Long Po"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alsaports::ComposeName(c.card, c.port), c.name) << c.card << " / " << c.port;
    }
}

TEST(AlsaNames, IdenticalDevicesAreNumberedAsWinmmDoes) {
    std::vector<RawPort> listing = {{1, 0, 0, "Quadrilux Pro", "Quadrilux Pro MIDI 1"},
                                    {2, 0, 0, "Other", "Other MIDI 1"},
                                    {3, 0, 0, "Quadrilux Pro", "Quadrilux Pro MIDI 1"},
                                    {4, 0, 0, "Quadrilux Pro", std::string(40, 'Q')}};
    EXPECT_THAT(alsaports::ListingNames(listing),
                testing::ElementsAre("Quadrilux Pro MIDI 1", "Other MIDI 1", "2- Quadrilux Pro MIDI 1",
                                     "Quadrilux Pro " + std::string(17, 'Q')));
}

TEST(AlsaListing, KeepsItsOrderAsPortsComeAndGo) {
    std::vector<RawPort> listing;
    const RawPort a{0, 0, 0, "A", "A 1"};
    const RawPort b{1, 0, 0, "B", "B 1"};
    const RawPort b2{1, 0, 1, "B", "B 2"};
    const RawPort c{2, 0, 0, "C", "C 1"};
    alsaports::ListingChange change = alsaports::UpdateListing(listing, {}, {c, b2, a, b});
    EXPECT_TRUE(change.removed.empty());
    ASSERT_EQ(listing.size(), 4u);
    EXPECT_EQ(listing[0].portName, "A 1");  // card, device, subdevice
    EXPECT_EQ(listing[1].portName, "B 1");
    EXPECT_EQ(listing[2].portName, "B 2");
    EXPECT_EQ(listing[3].portName, "C 1");

    // B leaves, a new card 0 port comes: the rest keep their places, the newcomer goes last.
    const RawPort early{0, 1, 0, "A", "A 2"};
    change = alsaports::UpdateListing(listing, {}, {a, c, early});
    EXPECT_THAT(change.removed, testing::ElementsAre(1u, 2u));
    ASSERT_EQ(change.added.size(), 1u);
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[1].portName, "C 1");
    EXPECT_EQ(listing[2].portName, "A 2");

    // A port found dead goes and comes back as a new one, even when the scan still shows it.
    change = alsaports::UpdateListing(listing, {true, false, false}, {a, c, early});
    EXPECT_THAT(change.removed, testing::ElementsAre(0u));
    ASSERT_EQ(change.added.size(), 1u);
    EXPECT_EQ(listing.back().portName, "A 1");
    // A card number used again by another device is another port.
    const RawPort other{2, 0, 0, "Quadrilux Pro", "Quadrilux Pro MIDI 1"};
    change = alsaports::UpdateListing(listing, {}, {a, other, early});
    EXPECT_THAT(change.removed, testing::ElementsAre(0u));
    EXPECT_EQ(listing.back().cardName, "Quadrilux Pro");
}

// Only a drain that came back before the kernel's own limit proves the device took everything.
TEST(AlsaDrain, ProvesOnlyWhenItEndedBeforeTheKernelsLimit) {
    struct Case {
        int result;
        std::uint64_t tookNs;
        long unsentAfter;
        long verdict;
    };
    const Case cases[] = {
        {0, 0, 0, 1},                             // nothing in flight
        {0, 18 * kMs, 0, 1},                      // the transfers finished while it waited
        {0, alsaports::kDrainProofNs - 1, 0, 1},  // just within
        {0, alsaports::kDrainProofNs, 0, 0},      // may have been the limit: look again
        {0, 52 * kMs, 0, 0},                      // the limit: the device did not take it
        {0, 1 * kMs, -ENODEV, -ENODEV},           // the card left: its drain returns at once
        {-EIO, 1 * kMs, 0, -EIO},                 // the drain itself failed
        {0, 1 * kMs, 3, 0},                       // bytes unsent: nothing proven
        {-EINTR, 1 * kMs, 0, 0},                  // interrupted: look again, the port is there
        {0, 1 * kMs, -EINTR, 0},                  // its status interrupted: the same
    };
    for (const Case& c : cases) {
        EXPECT_EQ(alsaports::DrainVerdict(c.result, c.tookNs, c.unsentAfter), c.verdict)
            << c.result << " " << c.tookNs << " " << c.unsentAfter;
    }
}

// A raw MIDI output as a USB MIDI driver gives one, on the stand-in's clock: what is written waits
// in a buffer of `capacity` bytes until the driver moves it into its transfers (`inFlight`
// bytes at most), and the device takes `bytesPerSecond` from those. The buffer emptying says
// nothing of the device: only a drain does. Unplugged, the device takes nothing more and the host
// controller fails every transfer, in flight or new, which leaves the driver as a finished one
// does; the card is gone (every call fails) only once the hub has reported the loss, at
// `goneAtNs`.
class FakeOutput : public alsaports::RawOutput {
public:
    static constexpr std::uint64_t kInstant = ~0ULL;
    struct Device {
        std::mutex mutex;
        std::uint64_t bytesPerSecond = 3125;
        std::size_t capacity = 4096;
        std::size_t inFlight = 336;  // seven transfers of sixteen three-byte packets
        // The device stops taking after this many bytes.
        std::optional<std::size_t> takesUpTo;
        std::optional<std::uint64_t> unpluggedAtNs;
        std::optional<std::uint64_t> goneAtNs;
        std::vector<std::uint8_t> taken;  // what the device received, in order
        std::vector<std::uint8_t> buffer;
        std::vector<std::uint8_t> transfers;  // with the driver, not yet with the device
        std::uint64_t lastNs = 0;
        double credit = 0;
        int drops = 0;
        bool open = false;
        // Calls (Write, Unsent, Drain) that a signal interrupts before they do anything.
        int interruptions = 0;
        bool Interrupted() {
            if (interruptions > 0) {
                --interruptions;
                return true;
            }
            return false;
        }

        bool Unplugged() const { return unpluggedAtNs && sim::NowNs() >= *unpluggedAtNs; }
        // Moves what the driver and the device took by now along. Lock held.
        void Advance() {
            if (Unplugged()) {
                // What the driver moves into transfers from now on fails at once, as do those in
                // flight: nothing of it reaches the device.
                buffer.clear();
                transfers.clear();
                return;
            }
            const std::uint64_t now = sim::NowNs();
            if (bytesPerSecond != kInstant) {
                credit += static_cast<double>(now - lastNs) * static_cast<double>(bytesPerSecond) / 1e9;
            }
            lastNs = now;
            for (;;) {
                const auto moved =
                    static_cast<std::ptrdiff_t>(std::min(buffer.size(), inFlight - transfers.size()));
                transfers.insert(transfers.end(), buffer.begin(), buffer.begin() + moved);
                buffer.erase(buffer.begin(), buffer.begin() + moved);
                std::size_t n = bytesPerSecond == kInstant
                                    ? transfers.size()
                                    : std::min(transfers.size(), static_cast<std::size_t>(credit));
                if (takesUpTo) {
                    n = std::min(n, *takesUpTo - std::min(*takesUpTo, taken.size()));
                }
                if (n == 0) {
                    break;
                }
                taken.insert(taken.end(), transfers.begin(),
                             transfers.begin() + static_cast<std::ptrdiff_t>(n));
                transfers.erase(transfers.begin(), transfers.begin() + static_cast<std::ptrdiff_t>(n));
                credit -= static_cast<double>(n);
            }
            if (transfers.empty()) {
                credit = 0;
            }
        }
        bool Gone() const { return goneAtNs && sim::NowNs() >= *goneAtNs; }
        // How long from now until the device has `bytes` more, capped; lock held.
        std::uint64_t NsUntilTaken(std::size_t bytes, std::uint64_t capNs) const {
            std::uint64_t ns = capNs;
            // A device that stopped taking takes nothing more by its rate.
            const bool stopped = takesUpTo && taken.size() >= *takesUpTo;
            if (bytesPerSecond > 0 && bytes > 0 && !stopped) {
                const double left = std::max(0.0, static_cast<double>(bytes) - credit);
                ns = std::min(
                    ns, static_cast<std::uint64_t>(left * 1e9 / static_cast<double>(bytesPerSecond)) + 1);
            }
            for (const std::optional<std::uint64_t>& at : {unpluggedAtNs, goneAtNs}) {
                if (at && *at > sim::NowNs()) {
                    ns = std::min(ns, *at - sim::NowNs());
                }
            }
            return ns;
        }
    };

    explicit FakeOutput(std::shared_ptr<Device> device) : device_(std::move(device)) {
        wake_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    ~FakeOutput() override {
        CloseHandle(wake_);
        std::lock_guard lock(device_->mutex);
        device_->open = false;
    }
    FakeOutput(const FakeOutput&) = delete;
    FakeOutput& operator=(const FakeOutput&) = delete;

    long Write(std::span<const std::uint8_t> bytes) override {
        std::lock_guard lock(device_->mutex);
        if (device_->Interrupted()) {
            return -EINTR;
        }
        device_->Advance();
        if (device_->Gone()) {
            return -ENODEV;
        }
        const std::size_t n = std::min(bytes.size(), device_->capacity - device_->buffer.size());
        device_->buffer.insert(device_->buffer.end(), bytes.begin(),
                               bytes.begin() + static_cast<std::ptrdiff_t>(n));
        return static_cast<long>(n);
    }
    long Unsent() override {
        std::lock_guard lock(device_->mutex);
        if (device_->Interrupted()) {
            return -EINTR;
        }
        device_->Advance();
        return device_->Gone() ? -ENODEV : static_cast<long>(device_->buffer.size());
    }
    void Wait(std::uint32_t timeoutMs) override {
        std::uint64_t waitNs = 0;
        {
            std::lock_guard lock(device_->mutex);
            device_->Advance();
            waitNs = device_->NsUntilTaken(device_->buffer.size(), timeoutMs * kMs);
        }
        WaitForSingleObject(wake_, static_cast<DWORD>((waitNs + kMs - 1) / kMs));
    }
    void Interrupt() override { SetEvent(wake_); }
    void Drop() override {
        std::lock_guard lock(device_->mutex);
        device_->buffer.clear();
        ++device_->drops;
    }
    // As the kernel's: at most 50 ms for the transfers, not woken by Interrupt.
    long Drain() override {
        std::uint64_t waitNs = 0;
        {
            std::lock_guard lock(device_->mutex);
            if (device_->Interrupted()) {
                return -EINTR;
            }
            device_->Advance();
            if (device_->Gone()) {
                return -ENODEV;
            }
            waitNs = device_->NsUntilTaken(device_->transfers.size(), 50 * kMs);
            if (device_->transfers.empty()) {
                return 1;
            }
        }
        Sleep(static_cast<DWORD>((waitNs + kMs - 1) / kMs));
        std::lock_guard lock(device_->mutex);
        device_->Advance();
        if (device_->Gone()) {
            return -ENODEV;
        }
        return device_->transfers.empty() ? 1 : 0;
    }
    long Present() override {
        std::lock_guard lock(device_->mutex);
        return device_->Gone() ? -ENODEV : 1;
    }

private:
    std::shared_ptr<Device> device_;
    HANDLE wake_ = nullptr;
};

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
std::vector<WPARAM>* deviceChanges = nullptr;

LRESULT CALLBACK CountingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE && deviceChanges != nullptr) {
        deviceChanges->push_back(wParam);
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

class AlsaSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        deviceChanges = &changes;
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof(WNDCLASSEXA);
        windowClass.lpfnWndProc = CountingProc;
        windowClass.lpszClassName = "AlsaSourceTestWindow";
        RegisterClassExA(&windowClass);
        window = CreateWindowExA(0, "AlsaSourceTestWindow", nullptr, 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                 nullptr);
        DEV_BROADCAST_DEVICEINTERFACE_A filter{};
        filter.dbcc_size = sizeof(filter);
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        registration = RegisterDeviceNotificationA(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        alsaports::System system;
        system.scan = [this] { return scan; };
        system.open = [this](const RawPort& port, int* error) -> std::unique_ptr<alsaports::RawOutput> {
            ++opens;
            if (refusedUntilNs && sim::NowNs() < *refusedUntilNs) {
                *error = -EACCES;
                return nullptr;
            }
            std::shared_ptr<FakeOutput::Device>& device = devices[port.card];
            std::lock_guard lock(device->mutex);
            if (device->open || device->Gone()) {
                *error = device->open ? -EBUSY : -ENODEV;
                return nullptr;
            }
            device->open = true;
            device->lastNs = sim::NowNs();
            return std::make_unique<FakeOutput>(device);
        };
        system.denied = [this](const std::vector<RawPort>& /*scanned*/) { return denied; };
        system.describeBusy = [](const RawPort& port) { return "held: " + alsaports::Where(port); };
        system.notice = [this](const std::string& text) { notices.push_back(text); };
        system.user = "someone";
        source = std::make_shared<alsaports::PortSource>(system);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        baseHandles = sim::OpenHandleCount();
    }
    void TearDown() override {
        if (handle != nullptr) {
            midiOutReset(handle);
            midiOutClose(handle);
        }
        source->RemoveAll();
        EXPECT_TRUE(sim::WaitForThreads(1'000 * kMs));  // every writer ended
        EXPECT_EQ(sim::OpenHandleCount(), baseHandles);
        CloseHandle(event);
        UnregisterDeviceNotification(registration);
        DestroyWindow(window);
        deviceChanges = nullptr;
    }

    void Plug(int card, const char* name) {
        scan.push_back(RawPort{card, 0, 0, name, std::string(name) + " MIDI 1"});
        devices[card] = std::make_shared<FakeOutput::Device>();
    }
    std::string NameOf(UINT id) {
        MIDIOUTCAPSA caps{};
        return midiOutGetDevCapsA(id, &caps, sizeof(caps)) == MMSYSERR_NOERROR ? std::string(caps.szPname)
                                                                               : "?";
    }
    void OpenPort(UINT id) {
        ASSERT_EQ(midiOutOpen(&handle, id, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // open
    }
    MMRESULT Send(MIDIHDR& header, std::vector<std::uint8_t>& bytes) {
        header = MIDIHDR{};
        header.lpData = reinterpret_cast<LPSTR>(bytes.data());
        header.dwBufferLength = static_cast<DWORD>(bytes.size());
        MMRESULT prepared = midiOutPrepareHeader(handle, &header, sizeof(MIDIHDR));
        return prepared != MMSYSERR_NOERROR ? prepared : midiOutLongMsg(handle, &header, sizeof(MIDIHDR));
    }
    static std::vector<std::uint8_t> Message(std::size_t length, std::uint8_t fill) {
        std::vector<std::uint8_t> bytes(length, fill);
        bytes.front() = 0xF0;
        bytes.back() = 0xF7;
        return bytes;
    }

    std::vector<RawPort> scan;
    std::vector<alsaports::DeniedCard> denied;
    std::vector<std::string> notices;
    std::optional<std::uint64_t> refusedUntilNs;  // opens refused for permission until then
    int opens = 0;
    std::map<int, std::shared_ptr<FakeOutput::Device>> devices;
    std::shared_ptr<alsaports::PortSource> source;
    std::vector<WPARAM> changes;
    HWND window = nullptr;
    HDEVNOTIFY registration = nullptr;
    HANDLE event = nullptr;
    HMIDIOUT handle = nullptr;
    std::size_t baseHandles = 0;
};

TEST_F(AlsaSourceTest, PortsComeAndGoAsDeviceChanges) {
    Plug(2, "Other");
    Plug(1, "Quadrilux Pro");
    EXPECT_TRUE(source->Rescan());
    EXPECT_TRUE(changes.empty());  // there before the program: nothing to announce
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    EXPECT_EQ(NameOf(0), "Quadrilux Pro MIDI 1");
    EXPECT_EQ(NameOf(1), "Other MIDI 1");
    EXPECT_FALSE(source->Rescan());

    scan.erase(scan.begin() + 1);  // the controller leaves (it switches to update mode)
    EXPECT_TRUE(source->Rescan());
    EXPECT_THAT(changes, testing::ElementsAre(DBT_DEVICEREMOVECOMPLETE));
    ASSERT_EQ(midiOutGetNumDevs(), 1u);
    EXPECT_EQ(NameOf(0), "Other MIDI 1");

    Plug(1, "Quadrilux Pro");  // and comes back
    EXPECT_TRUE(source->Rescan());
    EXPECT_THAT(changes, testing::ElementsAre(DBT_DEVICEREMOVECOMPLETE, DBT_DEVICEARRIVAL));
    ASSERT_EQ(midiOutGetNumDevs(), 2u);
    EXPECT_EQ(NameOf(1), "Quadrilux Pro MIDI 1");
}

TEST_F(AlsaSourceTest, SlowDeviceSetsThePaceAndLosesNothing) {
    Plug(1, "Quadrilux Pro");
    source->Rescan();
    OpenPort(0);
    std::vector<std::uint8_t> expected;
    MIDIHDR header{};
    const std::uint64_t start = sim::NowNs();
    for (int i = 0; i < 100; ++i) {
        std::vector<std::uint8_t> message = Message(44, static_cast<std::uint8_t>(i));
        ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
        // Not done while the device still has bytes of it to take.
        ASSERT_NE(WaitForSingleObject(event, 13), WAIT_OBJECT_0) << i;
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0) << i;
        ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        expected.insert(expected.end(), message.begin(), message.end());
    }
    // 4,400 bytes at 3,125 bytes per second take 1,408 ms; the fake's waits end on whole
    // milliseconds, at most one late per message.
    const std::uint64_t tookMs = (sim::NowNs() - start) / kMs;
    EXPECT_GE(tookMs, 1408u);
    EXPECT_LE(tookMs, 1508u);
    std::lock_guard lock(devices[1]->mutex);
    EXPECT_EQ(devices[1]->taken, expected);
}

// A device that takes a message the moment it is written: done is never lost to the writer
// finishing before WinMM has the message queued.
TEST_F(AlsaSourceTest, InstantDeviceFinishesEveryMessage) {
    Plug(1, "Quadrilux Pro");
    devices[1]->bytesPerSecond = FakeOutput::kInstant;
    source->Rescan();
    OpenPort(0);
    MIDIHDR header{};
    std::vector<std::uint8_t> message = Message(44, 0x31);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0) << i;
        ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(sim::NowMs(), 0u);
}

TEST_F(AlsaSourceTest, DeviceThatTakesNothingFailsTheWaitAndResetLetsGo) {
    Plug(1, "Quadrilux Pro");
    devices[1]->bytesPerSecond = 0;
    source->Rescan();
    OpenPort(0);
    std::vector<std::uint8_t> message = Message(24, 0x11);
    MIDIHDR header{};
    ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 1000), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(sim::NowMs(), 1000u);
    EXPECT_EQ(header.dwFlags & MHDR_DONE, 0u);
    EXPECT_EQ(midiOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_NE(header.dwFlags & MHDR_DONE, 0u);
    {
        std::lock_guard lock(devices[1]->mutex);
        EXPECT_EQ(devices[1]->drops, 1);  // what the driver held is dropped, not sent later
        EXPECT_TRUE(devices[1]->buffer.empty());
        EXPECT_TRUE(devices[1]->taken.empty());
    }
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
    // The port can be opened again and works.
    devices[1]->bytesPerSecond = 3125;
    OpenPort(0);
    ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
}

TEST_F(AlsaSourceTest, DeviceLeavingMidMessageFailsTheSend) {
    Plug(1, "Quadrilux Pro");
    devices[1]->goneAtNs = 5 * kMs;
    source->Rescan();
    OpenPort(0);
    std::vector<std::uint8_t> message = Message(44, 0x22);
    MIDIHDR header{};
    ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
    // The message comes back, as WinMM gives it back when a device is removed, and the port is gone.
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    EXPECT_EQ(sim::NowMs(), 5u);
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
    MIDIOUTCAPSA caps{};
    EXPECT_EQ(midiOutGetDevCapsA(reinterpret_cast<UINT_PTR>(handle), &caps, sizeof(caps)),
              static_cast<MMRESULT>(MMSYSERR_NODRIVER));
    ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(Send(header, message), static_cast<MMRESULT>(MMSYSERR_NODRIVER));
    EXPECT_EQ(midiOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;
}

// The final message of an update is asked after by handle once it is done (is the device still
// there?). Its drain proves nothing when the host controller failed its transfer as the device was
// unplugged: the answer comes only once a loss would have reached the card.
struct FinalCase {
    const char* what;
    bool takesFinal;
    std::uint64_t unplugMs;  // after the device took the final message, or stopped taking
    std::uint64_t lossMs;    // from the unplug until the card is gone
    bool present;
};

void PrintTo(const FinalCase& c, std::ostream* out) { *out << c.what; }

class AlsaFinalMessageTest : public AlsaSourceTest, public testing::WithParamInterface<FinalCase> {};

constexpr std::uint64_t kSettleMs = alsaports::kLossSettleNs / kMs;

TEST_P(AlsaFinalMessageTest, CountsOnlyWhenTheDeviceIsStillThereAfterIt) {
    const FinalCase& c = GetParam();
    Plug(1, "Quadrilux Pro");
    devices[1]->bytesPerSecond = 31250;
    source->Rescan();
    OpenPort(0);
    MIDIHDR header{};
    std::vector<std::uint8_t> block = Message(44, 0x21);
    std::vector<std::uint8_t> final = Message(24, 0x76);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(Send(header, block), MMSYSERR_NOERROR);
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
        ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    }
    FakeOutput::Device& device = *devices[1];
    if (!c.takesFinal) {
        std::lock_guard lock(device.mutex);
        device.takesUpTo = 3 * block.size();
        device.unpluggedAtNs = sim::NowNs() + c.unplugMs * kMs;
        device.goneAtNs = *device.unpluggedAtNs + c.lossMs * kMs;
    }
    ASSERT_EQ(Send(header, final), MMSYSERR_NOERROR);
    // Done either way: the drain came back.
    ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    const std::uint64_t doneMs = sim::NowMs();
    if (c.takesFinal) {
        std::lock_guard lock(device.mutex);
        device.unpluggedAtNs = sim::NowNs() + c.unplugMs * kMs;
        device.goneAtNs = *device.unpluggedAtNs + c.lossMs * kMs;
    }
    {
        std::lock_guard lock(device.mutex);
        EXPECT_EQ(device.taken.size(), (c.takesFinal ? 3 * block.size() + final.size() : 3 * block.size()));
    }
    MIDIOUTCAPSA caps{};
    const MMRESULT asked = midiOutGetDevCapsA(reinterpret_cast<UINT_PTR>(handle), &caps, sizeof(caps));
    EXPECT_EQ(asked, c.present ? MMSYSERR_NOERROR : static_cast<MMRESULT>(MMSYSERR_NODRIVER));
    // Answered once the settle after the last proof has passed, not before and not later.
    EXPECT_EQ(sim::NowMs(), doneMs + kSettleMs);
    // A device found gone leaves the port list at once, without waiting for the watch.
    EXPECT_EQ(midiOutGetNumDevs(), c.present ? 1u : 0u);
    // Asked again, the answer is the same, at once.
    EXPECT_EQ(midiOutGetDevCapsA(reinterpret_cast<UINT_PTR>(handle), &caps, sizeof(caps)), asked);
    EXPECT_EQ(sim::NowMs(), doneMs + kSettleMs);
    ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(
    Unplugs, AlsaFinalMessageTest,
    testing::Values(FinalCase{"takes it and stays", true, 60'000, 0, true},
                    FinalCase{"not taken, unplugged 50 ms later", false, 50, 20, false},
                    FinalCase{"not taken, unplugged 300 ms later", false, 300, 20, false},
                    FinalCase{"not taken, unplugged at once", false, 0, 20, false},
                    // The slowest report of a loss the settle still catches.
                    FinalCase{"not taken, the loss reported late", false, 50, kSettleMs - 1, false},
                    FinalCase{"takes it, leaves once asked", true, kSettleMs + 1, 20, true},
                    // Nothing the kernel tells apart from a final message lost to an unplug.
                    FinalCase{"takes it, leaves at once", true, 5, 20, false}),
    [](const testing::TestParamInfo<FinalCase>& param) {
        std::string name = param.param.what;
        for (char& ch : name) {
            if (std::isalnum(static_cast<unsigned char>(ch)) == 0) {
                ch = '_';
            }
        }
        return name;
    });

TEST_F(AlsaSourceTest, PortHeldByAnotherProgramIsAllocatedAndToldOnce) {
    Plug(1, "Quadrilux Pro");
    devices[1]->open = true;
    source->Rescan();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(midiOutOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
                  static_cast<MMRESULT>(MMSYSERR_ALLOCATED));
        handle = nullptr;
    }
    EXPECT_THAT(notices, testing::ElementsAre("held: hw:1,0,0"));
    EXPECT_EQ(sim::NowMs(), 0u);  // a busy port is not waited for
}

// An open refused for permission right after the port came is tried again for a while: udev gives
// a new node its access a moment after the kernel made it.
TEST_F(AlsaSourceTest, RefusedOpenIsTriedAgainForTheGraceThenCounts) {
    Plug(1, "Quadrilux Pro");
    source->Rescan();
    refusedUntilNs = 1'500 * kMs;
    OpenPort(0);
    EXPECT_EQ(sim::NowMs(), 1'500u);
    EXPECT_TRUE(notices.empty());
    std::vector<std::uint8_t> message = Message(24, 0x11);
    MIDIHDR header{};
    ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
    EXPECT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0);
    ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutReset(handle), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutClose(handle), MMSYSERR_NOERROR);
    handle = nullptr;

    // Refused for longer than the grace: the open fails once it has passed, and the person is told
    // the node and the remedy, once.
    refusedUntilNs = 60'000 * kMs;
    const std::uint64_t start = sim::NowMs();
    opens = 0;
    EXPECT_EQ(midiOutOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              static_cast<MMRESULT>(MMSYSERR_NODRIVER));
    handle = nullptr;
    EXPECT_EQ(sim::NowMs() - start, alsaports::kAccessGraceNs / kMs);
    EXPECT_EQ(opens, 21);  // at once, then every 100 ms
    EXPECT_EQ(midiOutOpen(&handle, 0, reinterpret_cast<DWORD_PTR>(event), 0, CALLBACK_EVENT),
              static_cast<MMRESULT>(MMSYSERR_NODRIVER));
    handle = nullptr;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_THAT(notices[0], testing::HasSubstr("port Quadrilux Pro MIDI 1 (hw:1,0,0) cannot be opened: "
                                               "/dev/snd/midiC1D0: Permission denied.\n"));
    EXPECT_THAT(notices[0], testing::HasSubstr("sudo usermod -aG audio someone"));
}

// A card this user may not open counts only once it has refused for the grace.
TEST_F(AlsaSourceTest, DeniedCardsSettleAfterTheGrace) {
    denied = {alsaports::DeniedCard{1, "Quadrilux Pro", "/dev/snd/controlC1", -EACCES}};
    source->Rescan();
    ASSERT_EQ(source->Denied().size(), 1u);
    EXPECT_FALSE(source->Denied()[0].settled);
    Sleep(1'000);
    source->Rescan();
    EXPECT_FALSE(source->Denied()[0].settled);
    Sleep(1'000);
    source->Rescan();
    EXPECT_TRUE(source->Denied()[0].settled);
    EXPECT_EQ(source->Denied()[0].card.path, "/dev/snd/controlC1");
    // Given access, it is no longer there; refused again later, its grace starts again.
    denied.clear();
    source->Rescan();
    EXPECT_TRUE(source->Denied().empty());
    denied = {alsaports::DeniedCard{1, "Quadrilux Pro", "/dev/snd/controlC1", -EACCES}};
    source->Rescan();
    EXPECT_FALSE(source->Denied()[0].settled);
}

// A call a signal interrupted is made again: the message is taken whole, and the port stays.
TEST_F(AlsaSourceTest, InterruptedCallsAreMadeAgainNotTakenForALoss) {
    Plug(1, "Quadrilux Pro");
    devices[1]->bytesPerSecond = 31250;
    source->Rescan();
    OpenPort(0);
    std::vector<std::uint8_t> expected;
    MIDIHDR header{};
    for (int i = 0; i < 20; ++i) {
        {
            std::lock_guard lock(devices[1]->mutex);
            devices[1]->interruptions = 1 + i % 4;  // the write, the status, the drain in turn
        }
        std::vector<std::uint8_t> message = Message(44, static_cast<std::uint8_t>(i));
        ASSERT_EQ(Send(header, message), MMSYSERR_NOERROR);
        ASSERT_EQ(WaitForSingleObject(event, 1000), WAIT_OBJECT_0) << i;
        ASSERT_EQ(midiOutUnprepareHeader(handle, &header, sizeof(MIDIHDR)), MMSYSERR_NOERROR);
        expected.insert(expected.end(), message.begin(), message.end());
    }
    EXPECT_EQ(midiOutGetNumDevs(), 1u);
    MIDIOUTCAPSA caps{};
    EXPECT_EQ(midiOutGetDevCapsA(reinterpret_cast<UINT_PTR>(handle), &caps, sizeof(caps)), MMSYSERR_NOERROR);
    std::lock_guard lock(devices[1]->mutex);
    EXPECT_EQ(devices[1]->taken, expected);
}

}  // namespace

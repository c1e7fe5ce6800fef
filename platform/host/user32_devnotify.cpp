// USER32 of the host stand-in: device-interface notifications for windows.
#include <cstddef>
#include <cstring>
#include <map>

#include "platform/host/faults.h"
#include "platform/host/objects.h"
#include "platform/host/scheduler.h"
#include "platform/host/sim.h"
#include "platform/host/windowing.h"
#include "platform/win32.h"

namespace {

using host::Guard;

// Live registrations are keyed by their handle. Handles are plain numbers counted up from next, so
// they are distinct nonzero values until a reset.
struct Registrations {
    std::map<HDEVNOTIFY, sim::DeviceNotification> live;
    std::uintptr_t next = 0xD000;
};

// The state is created on first use and never freed.
Registrations& N() {
    static Registrations* registrations = new Registrations();
    return *registrations;
}

// Replacing the whole object drops every registration and restarts handle numbering at 0xD000.
const host::ResetHook resetNotifications([] { N() = Registrations(); });

// The leading members every broadcast record shares.
constexpr std::size_t kHeaderSize = 3 * sizeof(DWORD);

}  // namespace

HDEVNOTIFY WINAPI RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) {
    host::Call call("RegisterDeviceNotificationA");
    if (call.FailsSettingLastError()) {
        return nullptr;
    }
    // Only window recipients are accepted; a null filter or any other flag value fails without a
    // handle.
    if (filter == nullptr || flags != DEVICE_NOTIFY_WINDOW_HANDLE) {
        return nullptr;  // service handles are not modelled
    }
    DEV_BROADCAST_DEVICEINTERFACE_A record{};
    // Only the shared header (size, device type, reserved) is copied first. This tells the code
    // how much of the caller's record it may read before the class GUID is touched.
    std::memcpy(&record, filter, kHeaderSize);
    // A declared size below the header fails; for example, dbcc_size 8 is less than 12.
    if (record.dbcc_size < kHeaderSize) {
        return nullptr;
    }
    if (record.dbcc_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        // An interface record must reach at least to dbcc_name, so the GUID right after the header
        // lies inside it. Records of other types keep a zero class GUID.
        if (record.dbcc_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name)) {
            return nullptr;
        }
        std::memcpy(&record.dbcc_classguid, static_cast<const std::byte*>(filter) + kHeaderSize,
                    sizeof(GUID));
    }
    Guard lock(host::Mutex());
    HWND window = static_cast<HWND>(recipient);
    // The recipient must be a live window, checked under the same lock that stores the
    // registration.
    if (!host::FindWindowLocked(window)) {
        return nullptr;
    }
    // NOLINTNEXTLINE(performance-no-int-to-ptr): handles are numbers
    auto* handle = reinterpret_cast<HDEVNOTIFY>(N().next);
    // Handles step by 4: 0xD000, 0xD004, 0xD008 and so on.
    N().next += 4;
    N().live[handle] = sim::DeviceNotification{handle,
                                               window,
                                               flags,
                                               record.dbcc_size,
                                               record.dbcc_devicetype,
                                               record.dbcc_reserved,
                                               record.dbcc_classguid};
    return handle;
}

BOOL WINAPI UnregisterDeviceNotification(HDEVNOTIFY handle) {
    host::Call call("UnregisterDeviceNotification");
    if (call.FailsSettingLastError()) {
        return FALSE;  // the registration stays
    }
    Guard lock(host::Mutex());
    // erase returns how many entries went, so an unknown or already removed handle gives FALSE.
    return N().live.erase(handle) == 1 ? TRUE : FALSE;
}

namespace sim {

// Returns a copy taken under the lock, in handle order.
std::vector<DeviceNotification> DeviceNotifications() {
    Guard lock(host::Mutex());
    std::vector<DeviceNotification> result;
    for (const auto& [handle, registration] : N().live) {
        result.push_back(registration);
    }
    return result;
}

// Targets are copied under the lock and sent after it is released, so window procedures run
// without it. Registrations whose window is gone are skipped but stay registered.
std::size_t SendDeviceChange(WPARAM wParam) {
    std::vector<DeviceNotification> targets;
    {
        Guard lock(host::Mutex());
        for (const auto& [handle, registration] : N().live) {
            if (host::FindWindowLocked(registration.window)) {
                targets.push_back(registration);
            }
        }
    }
    // Only arrival and remove-complete carry a record; any other wParam is sent with lParam 0.
    const bool interfaceEvent = wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE;
    for (const DeviceNotification& target : targets) {
        // Each target gets a full-size interface record with its own class GUID and a zero-filled
        // name.
        DEV_BROADCAST_DEVICEINTERFACE_A record{};
        record.dbcc_size = sizeof(record);
        record.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        record.dbcc_classguid = target.classGuid;
        LPARAM lParam = interfaceEvent ? reinterpret_cast<LPARAM>(&record) : 0;
        host::SendToWindow(target.window, WM_DEVICECHANGE, wParam, lParam);
    }
    // Counts the windows that existed when targets were gathered, not how many handled the
    // message.
    return targets.size();
}

}  // namespace sim

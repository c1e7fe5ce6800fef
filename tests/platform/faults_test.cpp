// The fault injector: every platform function is counted where the program calls it, fails the way
// its documentation says, and what the stand-in calls of its own functions is neither counted nor
// failed.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/host/sim.h"
#include "platform/win32.h"

namespace {

LRESULT CALLBACK PlainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

class FaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        WNDCLASSEXA cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = PlainProc;
        cls.lpszClassName = "FaultsTest";
        ASSERT_NE(RegisterClassExA(&cls), 0);
        window = CreateWindowExA(0, "FaultsTest", "", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                                 nullptr);
        ASSERT_NE(window, nullptr);
        SetWindowLongPtrA(window, GWLP_USERDATA, 9);
        event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
    }
    void TearDown() override { CloseHandle(event); }

    HWND window = nullptr;
    HANDLE event = nullptr;
};

// A function armed to fail gives its failure value, and the error through GetLastError where the
// function reports one that way; the call after it succeeds again.
TEST_F(FaultsTest, EachFunctionFailsWithItsDocumentedValueAndError) {
    struct Case {
        const char* function;
        std::function<long long(HWND, HANDLE)> call;
        long long failure;
        bool lastError;  // false: an error code of its own, or none
    };
    MSG msg{};
    RECT rect{};
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    char folder[260];
    const Case cases[] = {
        {"SetEvent", [](HWND, HANDLE e) { return SetEvent(e); }, FALSE, true},
        {"ResetEvent", [](HWND, HANDLE e) { return ResetEvent(e); }, FALSE, true},
        {"GetVersionExA", [&](HWND, HANDLE) { return GetVersionExA(&version); }, FALSE, true},
        {"GetModuleHandleA", [](HWND, HANDLE) { return GetModuleHandleA(nullptr) != nullptr; }, 0, true},
        {"GetSystemDirectoryA", [&](HWND, HANDLE) { return GetSystemDirectoryA(folder, sizeof folder); }, 0,
         true},
        {"InitCommonControlsEx", [&](HWND, HANDLE) { return InitCommonControlsEx(&controls); }, FALSE, false},
        {"ShowWindow", [](HWND w, HANDLE) { return ShowWindow(w, SW_SHOW); }, FALSE, true},
        {"UpdateWindow", [](HWND w, HANDLE) { return UpdateWindow(w); }, FALSE, true},
        {"IsWindow", [](HWND w, HANDLE) { return IsWindow(w); }, FALSE, true},
        {"GetWindowRect", [&](HWND w, HANDLE) { return GetWindowRect(w, &rect); }, FALSE, true},
        {"SetWindowPos", [](HWND w, HANDLE) { return SetWindowPos(w, HWND_TOP, 1, 1, 0, 0, SWP_NOSIZE); },
         FALSE, true},
        {"SetWindowLongPtrA", [](HWND w, HANDLE) { return SetWindowLongPtrA(w, GWLP_USERDATA, 5); }, 0, true},
        {"SetForegroundWindow", [](HWND w, HANDLE) { return SetForegroundWindow(w); }, FALSE, true},
        {"GetSystemMetrics", [](HWND, HANDLE) { return GetSystemMetrics(SM_CXSCREEN); }, 0, false},
        {"SendNotifyMessageA", [](HWND w, HANDLE) { return SendNotifyMessageA(w, WM_NULL, 0, 0); }, FALSE,
         true},
        {"GetMessageA",
         [&](HWND w, HANDLE) {
             PostMessageA(w, WM_NULL, 0, 0);
             return GetMessageA(&msg, nullptr, 0, 0);
         },
         -1, true},
        {"RegCloseKey", [](HWND, HANDLE) { return RegCloseKey(HKEY_LOCAL_MACHINE); }, 6, false},
        {"midiOutShortMsg", [](HWND, HANDLE) { return midiOutShortMsg(nullptr, 0x90); }, 6, false},
        // Last, as they take the window and the event away when they succeed.
        {"DestroyWindow", [](HWND w, HANDLE) { return DestroyWindow(w); }, FALSE, true},
        {"CloseHandle", [](HWND, HANDLE e) { return CloseHandle(e); }, FALSE, true},
    };
    DWORD error = 1000;  // each case its own, so a stale last error does not pass
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        error = c.lastError ? error + 1 : 6;
        sim::FailNextCalls(c.function, 1, error);
        EXPECT_EQ(c.call(window, event), c.failure);
        if (c.lastError) {
            EXPECT_EQ(GetLastError(), error);
        }
        EXPECT_NE(c.call(window, event), c.failure) << "only the armed call fails";
        ASSERT_EQ(sim::FaultsHit().size(), static_cast<std::size_t>(&c - cases) + 1);
    }
    event = nullptr;  // closed by the last case
}

// A function without a documented failure is counted, and a fault armed for it never hits.
TEST_F(FaultsTest, AFunctionThatCannotFailIsOnlyCounted) {
    sim::FailNextCalls("GetTickCount", 1, 5);
    GetTickCount();
    EXPECT_EQ(sim::PlatformCalls()["GetTickCount"], 1);
    EXPECT_TRUE(sim::FaultsHit().empty());
}

// A modal dialog's loop and the default handling inside it are the stand-in's own calls; the dialog
// procedure the program gave is program code, and what it calls is counted.
INT_PTR CALLBACK EndingDialogProc(HWND dialog, UINT message, WPARAM /*wParam*/, LPARAM /*lParam*/) {
    if (message == WM_INITDIALOG) {
        GetTickCount();
        EndDialog(dialog, 7);
        return TRUE;
    }
    return FALSE;
}

TEST_F(FaultsTest, OnlyTheProgramsOwnCallsAreCounted) {
    const auto before = sim::PlatformCalls();
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(103), nullptr, EndingDialogProc, 0), 7);
    auto calls = sim::PlatformCalls();
    EXPECT_EQ(calls["DialogBoxParamA"], 1);
    EXPECT_EQ(calls["GetTickCount"], 1);
    EXPECT_EQ(calls["EndDialog"], 1);
    EXPECT_EQ(calls["GetMessageA"], before.contains("GetMessageA") ? before.at("GetMessageA") : 0);
    EXPECT_EQ(calls["DestroyWindow"], 0);
    EXPECT_EQ(calls["ShowWindow"], 0);
}

}  // namespace

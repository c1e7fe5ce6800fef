// The progress dialog at the terminal: a bar with the message count, the rate and the time left,
// drawn from what the dialog does (shown, each position of its bar, hidden) as it happens, so every
// run draws it whatever the clock.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/win32.h"

namespace terminal {

class ProgressView {
public:
    ProgressView();
    ~ProgressView();
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;

    // Draws the current state now; called before a box is drawn, so that the bar's last line comes
    // before the box.
    void Settle();

private:
    void Shown(HWND window, bool visible);
    void Moved(HWND bar, int total, int position);
    void Draw(bool finished);

    std::mutex mutex_;
    const bool tty_;
    HWND dialog_ = nullptr;  // the progress dialog, once shown
    bool shown_ = false;
    bool done_ = false;
    int total_ = 0;
    int position_ = 0;
    int lastDecile_ = -1;
    std::uint64_t shownAt_ = 0;
    // Recent (time, position) samples on the stand-in's clock, for the rate.
    std::deque<std::pair<std::uint64_t, int>> samples_;
};

}  // namespace terminal

#include "terminal/progress_view.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "platform/host/sim.h"

namespace terminal {
namespace {

// The progress bar that is a child of `window`, if any.
std::optional<HWND> BarOf(HWND window) {
    for (const sim::WindowInfo& info : sim::Windows()) {
        if (info.parent == window && sim::ProgressBar(info.handle)) {
            return info.handle;
        }
    }
    return std::nullopt;
}

std::string Clock(double seconds) {
    auto whole = std::lround(seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
    return text;
}

}  // namespace

ProgressView::ProgressView() : tty_(isatty(STDERR_FILENO) != 0) {
    sim::SetShowWindowObserver([this](HWND window, bool visible) { Shown(window, visible); });
    sim::SetProgressBarObserver([this](const sim::ProgressBarChange& change) {
        Moved(change.bar, change.state.high - change.state.low, change.state.position - change.state.low);
    });
}

ProgressView::~ProgressView() {
    sim::SetShowWindowObserver(nullptr);
    sim::SetProgressBarObserver(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && !done_) {
        Draw(true);  // the program ended with the dialog still up
    }
}

void ProgressView::Settle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && !done_ && tty_) {
        Draw(false);
    }
}

void ProgressView::Shown(HWND window, bool visible) {
    std::optional<HWND> bar = BarOf(window);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!bar || done_) {
        return;
    }
    if (visible && !shown_) {
        shown_ = true;
        dialog_ = window;
        shownAt_ = sim::NowNs();
        std::optional<sim::ProgressBarState> state = sim::ProgressBar(*bar);
        total_ = state ? state->high - state->low : 0;
        position_ = state ? state->position - state->low : 0;
        std::cerr << "\nQuadrilux Pro OS Update: Update in progress...\n" << std::flush;
        Draw(false);
    } else if (!visible && shown_ && window == dialog_) {
        Draw(true);
    }
}

void ProgressView::Moved(HWND bar, int total, int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_ || done_) {
        return;
    }
    std::optional<sim::WindowInfo> parent;
    for (const sim::WindowInfo& info : sim::Windows()) {
        if (info.handle == bar) {
            parent = info;
        }
    }
    if (!parent || parent->parent != dialog_) {
        return;
    }
    total_ = total;
    position_ = position;
    Draw(false);
}

// With the lock held.
void ProgressView::Draw(bool finished) {
    constexpr int kWidth = 30;
    constexpr std::uint64_t kRateWindowNs = 3'000'000'000ULL;
    const std::uint64_t now = sim::NowNs();
    if (position_ == 0) {
        samples_.clear();  // the rate counts from the first message on
    }
    samples_.emplace_back(now, position_);
    while (samples_.size() > 2 && now - samples_.front().first > kRateWindowNs) {
        samples_.pop_front();
    }
    double span = static_cast<double>(now - samples_.front().first) / 1e9;
    double rate = span > 0.2 ? (position_ - samples_.front().second) / span : 0.0;
    int total = total_ > 0 ? total_ : 1;
    int clamped = position_ < total ? position_ : total;
    double elapsed = static_cast<double>(now - shownAt_) / 1e9;
    std::string line;
    if (position_ == 0) {
        line = finished ? "  stopped after " + Clock(elapsed)
                        : "  switching the device to its update mode and waiting for it... " + Clock(elapsed);
    } else {
        int filled = clamped * kWidth / total;
        line = "  [" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
               std::to_string(clamped * 100 / total) + "%  " + std::to_string(position_) + "/" +
               std::to_string(total_) + " messages";
        if (finished) {
            line += "  done in " + Clock(elapsed);
        } else if (rate > 0) {
            line += "  " + std::to_string(std::lround(rate)) + " msg/s  " + Clock((total - clamped) / rate) +
                    " left";
        }
    }
    done_ = finished;
    int decile = clamped * 10 / total;
    if (tty_) {
        std::cerr << "\r" << line << "\x1b[K" << (finished ? "\n" : "") << std::flush;
    } else if (finished || (position_ > 0 && decile != lastDecile_)) {
        std::cerr << line << "\n" << std::flush;
        lastDecile_ = decile;
    }
}

}  // namespace terminal

#include "terminal/progress_view.h"

#include <unistd.h>

#include <algorithm>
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

const char kSwitching[] = "  switching the device to its update mode and waiting for it...";

}  // namespace

ProgressView::ProgressView() : tty_(isatty(STDERR_FILENO) != 0) {
    sim::SetShowWindowObserver([this](HWND window, bool visible) { Shown(window, visible); });
    sim::SetProgressBarObserver([this](const sim::ProgressBarChange& change) {
        Moved(change.bar, change.state.high - change.state.low, change.state.position - change.state.low);
    });
    sim::SetLongMessageObserver([this](int /*portId*/) { Queued(); });
}

ProgressView::~ProgressView() {
    sim::SetShowWindowObserver(nullptr);
    sim::SetProgressBarObserver(nullptr);
    sim::SetLongMessageObserver(nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && !done_) {
        Draw(true);  // the program ended with the dialog still up, or without a result box
    }
}

void ProgressView::Settle() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && !done_ && !hidden_ && tty_) {
        Draw(false);
    }
}

void ProgressView::Finish(Outcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shown_ && !done_) {
        Draw(true, outcome);
    }
}

void ProgressView::Notice(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool onBar = tty_ && shown_ && !done_;
    std::string out = onBar ? "\r\x1b[K" : "";
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end;
        out += "quadrilux-update: " + text.substr(start, end - start) + "\n";
        start = end + 1;
    }
    std::cerr << out << std::flush;
    if (onBar) {
        Draw(false);
    }
}

ProgressView::Sent ProgressView::WhatWasSent() {
    std::lock_guard<std::mutex> lock(mutex_);
    return Sent{sent_, position_ > 0, Taken(), total_};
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
    } else if (!visible && shown_ && window == dialog_ && !hidden_) {
        // The run has ended; its line ends once its outcome is known (the result box, or the end).
        hidden_ = true;
        endedAt_ = sim::NowNs();
    }
}

void ProgressView::Moved(HWND bar, int total, int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_ || done_ || hidden_) {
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

void ProgressView::Queued() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sent_;
    if (shown_ && !done_ && !hidden_ && position_ == 0 && !switching_) {
        // The switch to update mode has gone: from here the controller may be in its update mode.
        switching_ = true;
        if (tty_) {
            Draw(false);
        } else {
            std::cerr << kSwitching << "\n" << std::flush;
        }
    }
}

// Messages the controller has taken as far as the bar tells: every one before the one in flight.
// Lock held.
int ProgressView::Taken() const {
    if (position_ <= 0 || total_ <= 0) {
        return 0;
    }
    return std::min(position_ - 1, total_ - 1);
}

// With the lock held. A finished line carries the outcome.
void ProgressView::Draw(bool finished, Outcome outcome) {
    constexpr int kWidth = 30;
    constexpr std::uint64_t kRateWindowNs = 3'000'000'000ULL;
    const std::uint64_t now = hidden_ ? endedAt_ : sim::NowNs();
    if (position_ == 0) {
        samples_.clear();  // the rate counts from the first message on
    }
    samples_.emplace_back(now, position_);
    while (samples_.size() > 2 && now - samples_.front().first > kRateWindowNs) {
        samples_.pop_front();
    }
    double span = static_cast<double>(now - samples_.front().first) / 1e9;
    double rate = span > 0.2 ? (position_ - samples_.front().second) / span : 0.0;
    const int total = total_ > 0 ? total_ : 1;
    const bool completed = finished && outcome == Outcome::Completed;
    // The whole image only once the update has completed.
    const int taken = completed ? total : Taken();
    const double elapsed = static_cast<double>(now - shownAt_) / 1e9;
    const std::string ending = !finished                         ? ""
                               : completed                       ? "done in " + Clock(elapsed)
                               : outcome == Outcome::Interrupted ? "interrupted after " + Clock(elapsed)
                                                                 : "failed after " + Clock(elapsed);
    std::string line;
    if (position_ == 0 && !completed) {
        line = finished ? "  " + ending : std::string(kSwitching) + " " + Clock(elapsed);
    } else {
        int filled = taken * kWidth / total;
        line = "  [" + std::string(static_cast<std::size_t>(filled), '#') +
               std::string(static_cast<std::size_t>(kWidth - filled), '.') + "] " +
               std::to_string(taken * 100 / total) + "%  " + std::to_string(taken) + "/" +
               std::to_string(total_) + " messages";
        if (finished) {
            line += "  " + ending;
        } else if (rate > 0) {
            line += "  " + std::to_string(std::lround(rate)) + " msg/s  " + Clock((total - taken) / rate) +
                    " left";
        }
    }
    done_ = finished;
    int decile = taken * 10 / total;
    if (tty_) {
        std::cerr << "\r" << line << "\x1b[K" << (finished ? "\n" : "") << std::flush;
    } else if (finished || (position_ > 0 && decile != lastDecile_)) {
        std::cerr << line << "\n" << std::flush;
        lastDecile_ = decile;
    }
}

}  // namespace terminal

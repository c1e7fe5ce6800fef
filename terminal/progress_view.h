// The progress dialog at the terminal: a bar with the message count, the rate and the time left,
// drawn from what the dialog does (shown, each position of its bar, hidden) and what is sent to the
// controller, as it happens, so every run draws it whatever the clock. The count is of the messages
// the controller has taken: each message is sent once the one before it is done, so one fewer
// than the bar's position, and the whole image only once the update has completed. The bar's line
// ends with the run's outcome ("done in", "failed after", "interrupted after").
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32.h"

namespace terminal {

class ProgressView {
public:
    enum class Outcome { Completed, Failed, Interrupted };

    ProgressView();
    ~ProgressView();
    ProgressView(const ProgressView&) = delete;
    ProgressView& operator=(const ProgressView&) = delete;

    // Draws the current state now; called before a box is drawn, so that the bar's last line comes
    // before the box.
    void Settle();
    // The run's outcome is known: the bar's line ends with it. Nothing when the dialog was never
    // shown or its line has ended.
    void Finish(Outcome outcome);
    // Writes lines for the person (each prefixed with the program's name) without breaking the
    // bar: on a terminal its line is cleared first and drawn again after them.
    void Notice(const std::string& text);

    // What the controller was sent, for the line that tells an interruption.
    struct Sent {
        int messages = 0;  // long messages handed to a port, the switch to update mode included
        bool streamStarted = false;
        int taken = 0;  // of the bar's count, as the line shows it
        int total = 0;
    };
    Sent WhatWasSent();

private:
    void Shown(HWND window, bool visible);
    void Moved(HWND bar, int total, int position);
    void Queued();
    void Draw(bool finished, Outcome outcome = Outcome::Failed);
    int Taken() const;

    std::mutex mutex_;
    const bool tty_;
    HWND dialog_ = nullptr;  // the progress dialog, once shown
    bool shown_ = false;
    bool hidden_ = false;  // the dialog was hidden: the run has ended, its outcome may not be known yet
    bool done_ = false;    // the line has ended
    bool switching_ = false;
    int sent_ = 0;
    int total_ = 0;
    int position_ = 0;
    int lastDecile_ = -1;
    std::uint64_t shownAt_ = 0;
    std::uint64_t endedAt_ = 0;
    // Recent (time, position) samples on the stand-in's clock, for the rate.
    std::deque<std::pair<std::uint64_t, int>> samples_;
};

}  // namespace terminal

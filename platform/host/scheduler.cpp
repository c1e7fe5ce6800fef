#include "platform/host/scheduler.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <utility>

#include "platform/host/faults.h"

namespace host {
namespace {

struct Waiter {
    std::function<bool()> ready;
    std::optional<Nanos> deadline;
    std::uint64_t ticket = 0;  // the waiting thread's turn ticket; 0 for a thread that takes no turns
    bool woken = false;
    bool timedOut = false;
};

struct Timer {
    Nanos at;
    std::uint64_t id;
    std::function<void()> fn;
};

struct State {
    std::condition_variable cv;
    bool realTime = false;
    Nanos virtualNow = 0;
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
    int running = 0;      // participating threads that are not blocked
    bool firing = false;  // a thread is running due timers
    // Waiters in the order they began to wait, so that those woken together resume in that order.
    std::map<std::uint64_t, Waiter*> waiters;
    std::uint64_t nextWaiter = 1;
    // Turns, on the virtual clock: of the threads that take turns, only the one whose ticket is
    // `turn` runs; the others that could run wait in `queue`, in the order they became able to.
    std::uint64_t turn = 0;
    std::deque<std::uint64_t> queue;
    std::uint64_t nextTicket = 1;
    std::map<std::pair<Nanos, std::uint64_t>, std::function<void()>> timers;
    std::uint64_t nextTimerId = 1;
    std::uint64_t epoch = 0;  // bumped by every reset, so stale timers never fire
};

State& S() {
    static State* state = new State();  // never destroyed: detached threads may outlive main
    return *state;
}

thread_local bool participating = false;
// This thread's turn ticket: threads made by CreateThread and the thread that called sim::Reset
// take turns on the virtual clock, so that which of them runs when never depends on the real
// scheduler. Other threads keep 0 and run whenever they can.
thread_local std::uint64_t myTicket = 0;
// Set while this thread runs due timers: a wait inside a timer takes no turn (none is given while
// timers fire), it only waits.
thread_local bool firingHere = false;

Nanos RealNow(const State& s) {
    auto elapsed = std::chrono::steady_clock::now() - s.realStart;
    return static_cast<Nanos>(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count());
}

// Gives the turn to the first thread in the queue when nobody has it. Never while timers fire:
// they run alone. Lock held.
void DispatchLocked(State& s) {
    if (!s.realTime && s.turn == 0 && !s.firing && !s.queue.empty()) {
        s.turn = s.queue.front();
        s.queue.pop_front();
        s.cv.notify_all();
    }
}

// Marks every waiter whose condition holds (or whose deadline passed) as woken, and gives the turn
// on when nobody has it. Lock held.
bool EvaluateWaiters(State& s) {
    bool any = false;
    Nanos now = NowLocked();
    for (auto& [order, w] : s.waiters) {
        if (w->woken) {
            continue;
        }
        if (w->ready()) {
            w->woken = true;
        } else if (w->deadline && *w->deadline <= now) {
            w->woken = true;
            w->timedOut = true;
        } else {
            continue;
        }
        ++s.running;
        if (!s.realTime && w->ticket != 0) {
            s.queue.push_back(w->ticket);
        }
        any = true;
    }
    DispatchLocked(s);
    if (any) {
        s.cv.notify_all();
    }
    return any;
}

std::optional<Nanos> NextEvent(const State& s) {
    std::optional<Nanos> next;
    if (!s.timers.empty()) {
        next = s.timers.begin()->first.first;
    }
    for (const auto& [order, w] : s.waiters) {
        if (!w->woken && w->deadline && (!next || *w->deadline < *next)) {
            next = w->deadline;
        }
    }
    return next;
}

// Runs every timer that is due, without the lock, counting this thread as running meanwhile.
void FireDueTimers(State& s, Guard& lock) {
    s.firing = true;
    firingHere = true;
    ++s.running;
    while (!s.timers.empty() && s.timers.begin()->first.first <= NowLocked()) {
        auto fn = std::move(s.timers.begin()->second);
        s.timers.erase(s.timers.begin());
        std::uint64_t epoch = s.epoch;
        lock.unlock();
        {
            PlatformCode platform;  // simulated devices and timers: never the program's calls
            fn();
        }
        lock.lock();
        if (epoch != s.epoch) {
            break;
        }
    }
    --s.running;
    s.firing = false;
    firingHere = false;
    EvaluateWaiters(s);
}

}  // namespace

std::mutex& Mutex() {
    static std::mutex* mutex = new std::mutex();
    return *mutex;
}

Nanos NowLocked() {
    State& s = S();
    return s.realTime ? RealNow(s) : s.virtualNow;
}

bool RealTimeLocked() { return S().realTime; }

void WakeLocked() {
    State& s = S();
    EvaluateWaiters(s);
    s.cv.notify_all();
}

std::uint64_t ScheduleLocked(Nanos at, std::function<void()> fn) {
    State& s = S();
    std::uint64_t id = s.nextTimerId++;
    s.timers.emplace(std::make_pair(at, id), std::move(fn));
    s.cv.notify_all();
    return id;
}

void CancelLocked(std::uint64_t id) {
    State& s = S();
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
        if (it->first.second == id) {
            s.timers.erase(it);
            return;
        }
    }
}

std::uint64_t ThreadStartingLocked() {
    State& s = S();
    ++s.running;
    const std::uint64_t ticket = s.nextTicket++;
    if (!s.realTime) {
        s.queue.push_back(ticket);
        DispatchLocked(s);
    }
    return ticket;
}

void EnterStartedThread(std::uint64_t ticket) {
    participating = true;
    myTicket = ticket;
    State& s = S();
    Guard lock(Mutex());
    s.cv.wait(lock, [&s, ticket] { return s.realTime || s.turn == ticket; });
}

void ThreadEndedLocked() {
    State& s = S();
    participating = false;
    --s.running;
    if (s.turn == myTicket) {
        s.turn = 0;
    }
    myTicket = 0;
    EvaluateWaiters(s);
    s.cv.notify_all();
}

void ParticipateLocked() {
    if (!participating) {
        participating = true;
        ++S().running;
    }
}

void TakeTurnsLocked(Guard& lock) {
    State& s = S();
    ParticipateLocked();
    if (s.realTime) {
        return;
    }
    if (myTicket == 0) {
        myTicket = s.nextTicket++;
    }
    if (s.turn == myTicket) {
        return;
    }
    // Threads of an earlier run still able to run go first.
    s.queue.push_back(myTicket);
    DispatchLocked(s);
    s.cv.wait(lock, [&s] { return s.realTime || s.turn == myTicket; });
}

void ResetClockLocked(bool realTime) {
    State& s = S();
    s.realTime = realTime;
    s.virtualNow = 0;
    s.realStart = std::chrono::steady_clock::now();
    s.timers.clear();
    ++s.epoch;
}

bool BlockUntil(Guard& lock, std::function<bool()> ready, std::optional<Nanos> deadline) {
    State& s = S();
    ParticipateLocked();
    Waiter w{std::move(ready), deadline, s.realTime || firingHere ? 0 : myTicket};
    const std::uint64_t order = s.nextWaiter++;
    s.waiters.emplace(order, &w);
    --s.running;
    if (w.ticket != 0 && s.turn == w.ticket) {
        s.turn = 0;  // another thread may run while this one waits
    }
    EvaluateWaiters(s);
    // Woken, and for a thread that takes turns, its turn come.
    auto resumes = [&s, &w] { return w.woken && (w.ticket == 0 || s.realTime || s.turn == w.ticket); };
    while (!resumes()) {
        if (s.firing) {
            s.cv.wait(lock);
            continue;
        }
        if (s.realTime) {
            if (!s.timers.empty() && s.timers.begin()->first.first <= NowLocked()) {
                FireDueTimers(s, lock);
                continue;
            }
            EvaluateWaiters(s);
            if (w.woken) {
                break;
            }
            std::optional<Nanos> next = NextEvent(s);
            if (next) {
                Nanos now = NowLocked();
                auto delta = std::chrono::nanoseconds(*next > now ? *next - now : 0);
                s.cv.wait_for(lock, delta);
            } else {
                s.cv.wait(lock);
            }
            EvaluateWaiters(s);
            continue;
        }
        if (s.turn == 0 && !s.queue.empty()) {
            DispatchLocked(s);
            continue;  // the turn may be this thread's own
        }
        if (s.running > 0) {
            s.cv.wait(lock);
            continue;
        }
        // Every participating thread is blocked: move the clock to the next thing that happens.
        std::optional<Nanos> next = NextEvent(s);
        if (!next) {
            s.cv.wait(lock);  // stalled until something outside the stand-in acts
            continue;
        }
        s.virtualNow = std::max(s.virtualNow, *next);
        FireDueTimers(s, lock);
    }
    s.waiters.erase(order);
    return !w.timedOut;
}

}  // namespace host

#include "app/QtMainThread.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <system_error>

#include <sys/eventfd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

namespace halvora {
namespace {

// A call that was handed over runs inside Qt's event dispatch, which must not
// see an exception. The program's handlers guard and log their own failures;
// one that escapes them is reported here and the loop goes on.
void RunGuarded(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "halvora: unhandled failure on the main thread: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "halvora: unhandled failure on the main thread\n");
    }
}

}  // namespace

QtMainThread::QtMainThread()
    : main_id_(std::this_thread::get_id()),
      calls_(
          mutex_, [this] { RequestRun(); }, CallQueue::PostsAfterStop::Drop, &RunGuarded) {
    wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wake_fd_ < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd for the main thread");
    }
    wake_ = new QSocketNotifier(static_cast<qintptr>(wake_fd_), QSocketNotifier::Read, this);
    QObject::connect(wake_, &QSocketNotifier::activated, this, [this] { Woken(); });
}

QtMainThread::~QtMainThread() {
    Stop();
    delete wake_;
    ::close(wake_fd_);
}

bool QtMainThread::IsMainThread() const { return std::this_thread::get_id() == main_id_; }

std::size_t QtMainThread::PendingCalls() const { return calls_.Size(); }

void QtMainThread::RequestRun() {
    bool post = false;
    {
        std::lock_guard guard(mutex_);
        if (!run_requested_) {
            run_requested_ = true;
            post = true;
        }
    }
    if (post) {
        const std::uint64_t one = 1;
        // Cannot fail short of a full counter, which needs 2^64 - 1 wake-ups.
        [[maybe_unused]] const ssize_t written = ::write(wake_fd_, &one, sizeof one);
    }
}

void QtMainThread::Woken() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wake_fd_, &count, sizeof count);
    RunQueuedCalls();
}

void QtMainThread::Post(std::function<void()> fn) { calls_.Post(std::move(fn)); }

void QtMainThread::RunQueuedCalls() {
    std::size_t waiting = 0;
    {
        std::lock_guard guard(mutex_);
        run_requested_ = false;
        waiting = calls_.SizeLocked();
    }
    // Calls queued while these run have asked for a run of their own, so the
    // count bounds this one and input and painting get their turn in between.
    calls_.RunWaiting(waiting);
}

void QtMainThread::Stop() {
    calls_.StopAndRunRest();
    std::lock_guard guard(mutex_);
    for (auto& [id, t] : timers_) {
        t.enabled = false;
        if (t.timer != nullptr && IsMainThread()) {
            t.timer->stop();
        }
    }
}

QtMainThread::TimerId QtMainThread::AddTimer(std::chrono::milliseconds interval, std::function<void()> on_tick) {
    TimerId id = 0;
    {
        std::lock_guard guard(mutex_);
        id = next_timer_++;
        Timer& t = timers_[id];
        t.interval = interval;
        t.on_tick = std::move(on_tick);
    }
    if (IsMainThread()) {
        ApplyTimer(id);
    } else {
        Post([this, id] { ApplyTimer(id); });
    }
    return id;
}

void QtMainThread::SetTimerEnabled(TimerId id, bool enabled) {
    {
        std::lock_guard guard(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end() || it->second.enabled == enabled) {
            return;  // enabling an enabled timer keeps its phase
        }
        it->second.enabled = enabled;
    }
    if (IsMainThread()) {
        ApplyTimer(id);
    } else {
        Post([this, id] { ApplyTimer(id); });
    }
}

bool QtMainThread::TimerEnabled(TimerId id) const {
    std::lock_guard guard(mutex_);
    auto it = timers_.find(id);
    return it != timers_.end() && it->second.enabled;
}

void QtMainThread::SetTimerInterval(TimerId id, std::chrono::milliseconds interval) {
    {
        std::lock_guard guard(mutex_);
        auto it = timers_.find(id);
        if (it == timers_.end()) {
            return;
        }
        it->second.interval = interval;
        it->second.interval_changed = true;
    }
    if (IsMainThread()) {
        ApplyTimer(id);
    } else {
        Post([this, id] { ApplyTimer(id); });
    }
}

// Brings the QTimer in line with the record; GUI thread only.
void QtMainThread::ApplyTimer(TimerId id) {
    std::unique_lock lock(mutex_);
    auto it = timers_.find(id);
    if (it == timers_.end()) {
        return;
    }
    Timer& t = it->second;
    if (t.timer == nullptr) {
        t.timer = new QTimer(this);  // owned by this object
        t.timer->setTimerType(Qt::PreciseTimer);
        t.timer->setInterval(t.interval);
        QObject::connect(t.timer, &QTimer::timeout, this, [this, id] {
            std::function<void()> tick;
            {
                std::lock_guard guard(mutex_);
                auto found = timers_.find(id);
                if (found == timers_.end() || !found->second.enabled) {
                    return;
                }
                tick = found->second.on_tick;
            }
            RunGuarded(tick);
        });
    }
    if (t.interval_changed) {
        t.interval_changed = false;
        t.timer->setInterval(t.interval);  // restarts an active timer: the next tick is a new interval away
    }
    if (t.enabled && !t.timer->isActive()) {
        t.timer->start();
    } else if (!t.enabled && t.timer->isActive()) {
        t.timer->stop();
    }
}

}  // namespace halvora

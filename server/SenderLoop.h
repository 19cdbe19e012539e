#pragma once

#include <sys/uio.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

#include "media/ViewerChannel.h"
#include "platform/net/ClientSocket.h"

namespace halvora {

class ChannelRegistry;
class CContactList;
class IConnectionHost;

// One sender thread: an epoll loop that writes the queued records of many
// viewer streams to their sockets as each socket takes them, and notices at
// once when a viewer goes (EPOLLRDHUP). Producers wake it through the
// channels (IChannelWaker); nothing here blocks on a viewer.
//
// Per stream it keeps the rules of the thread-per-viewer loop it replaces:
// everything queued leaves in one write, at most one write per kPacketSpacing
// (a timer, not a sleep); a chat stream gets a status packet ("~online" /
// "~offline") when idle, the first about 200 ms after its header, then about
// every 5 s. A viewer whose line is slower than the stream keeps all its
// sound and gets the key frames only, until its socket takes what comes
// again: little is left unsent in the socket, so the viewer stays near live.
//
// Threads: Adopt, Wake and WakeMany come from any thread and only touch the
// inbox; everything else runs on the loop's own thread. Lock order: the
// registry or a channel's queue may be held when Wake is called; the inbox
// lock is innermost.
class SenderLoop final : public IChannelWaker {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kPacketSpacing{9};
    static constexpr std::chrono::milliseconds kFirstStatus{200};
    static constexpr std::chrono::milliseconds kStatusEvery{5000};
    // A status that is due while records are being sent waits this long.
    static constexpr std::chrono::milliseconds kStatusRetry{100};

    struct Context {
        ChannelRegistry* channels = nullptr;
        CContactList* contacts = nullptr;
        IConnectionHost* host = nullptr;                     // told when a stream ends; may be null
        const std::atomic<bool>* operator_online = nullptr;  // chat status; may be null
    };

    explicit SenderLoop(const Context& context);
    ~SenderLoop() override;  // Stop()
    SenderLoop(const SenderLoop&) = delete;
    SenderLoop& operator=(const SenderLoop&) = delete;

    // Takes over a stream whose reply header has been sent: from now on the
    // loop writes its channel's records and ends it when the viewer goes.
    // The channel is attached to its contact and listed in the registry
    // already; the loop unlists and detaches it when the stream ends. False (nothing taken
    // over, the caller still owns both) once the loop is stopping.
    bool Adopt(std::unique_ptr<ClientSocket>& socket, const ViewerChannelPtr& channel);
    // Ends every stream and the thread; returns when the thread has ended.
    void Stop();

    // Streams served now.
    std::size_t Streams() const { return stream_count_.load(std::memory_order_relaxed); }

    // IChannelWaker
    void Wake(std::uint64_t token) override;
    void WakeMany(const std::uint64_t* tokens, std::size_t count) override;

private:
    struct Stream;
    struct Inbox {
        std::vector<std::pair<std::unique_ptr<ClientSocket>, ViewerChannelPtr>> adopted;
        std::vector<std::uint64_t> woken;
        bool stop = false;
    };

    void Run();
    void Signal();
    void TakeInbox(Inbox& into);
    void Start(std::unique_ptr<ClientSocket> socket, const ViewerChannelPtr& channel);
    // Sends what the stream has to send now, as far as the socket takes it;
    // sets a timer for what must wait.
    void Service(Stream& s);
    // Writes the stream's batch: all of it, or as much as the socket takes
    // (the loop goes on when it has room), or the stream has ended.
    enum class Write { Done, Blocked, Ended };
    Write WriteBatch(Stream& s);
    void FillBatch(Stream& s, Clock::time_point now);
    // Moves the channel's records to the stream's waiting list, through Admit.
    void TakeFromChannel(Stream& s);
    // A record joins the waiting list, or is left out: while the socket is
    // full, picture frames that depend on an earlier one are left out until
    // the next key frame (which then replaces every frame still waiting) and
    // only the newest sound records wait; the list holds at most kMostWaiting
    // records, the newest.
    void Admit(Stream& s, FrameRecordPtr record);
    void DrainInput(Stream& s);
    void Schedule(Stream& s, Clock::time_point when);
    void RunTimers(Clock::time_point now);
    int WaitMilliseconds(Clock::time_point now) const;
    // Ends one stream: unlisted, detached from its contact, socket closed.
    void End(std::uint64_t token, bool tell_host);
    void EndAll();

    const Context context_;
    const int epoll_fd_;
    const int wake_fd_;  // eventfd

    std::mutex inbox_mutex_;  // guards inbox_ and signalled_; innermost
    Inbox inbox_;
    bool signalled_ = false;
    bool stopping_ = false;  // guarded by inbox_mutex_: no more adoptions

    // The loop thread's own state. A stream's token is its slot and the slot's
    // generation, so a token of a stream that has ended finds nothing, even
    // once its slot serves another stream.
    struct Slot {
        std::uint32_t generation = 1;
        std::unique_ptr<Stream> stream;
    };
    Stream* Find(std::uint64_t token) const;
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_slots_;
    using Timer = std::pair<Clock::time_point, std::uint64_t>;
    std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;

    std::atomic<std::size_t> stream_count_{0};
    std::thread thread_;  // last: started when everything above exists
};

}  // namespace halvora

#include "server/SenderLoop.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <string_view>
#include <system_error>

#include "common/PacketHeader.h"
#include "media/ChannelRegistry.h"
#include "server/HttpReplies.h"
#include "server/IConnectionHost.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"

namespace halvora {
namespace {

constexpr std::uint64_t kWakeToken = 0;  // the eventfd's epoll tag; streams count from 1
constexpr int kMaxEvents = 256;
constexpr std::size_t kMaxParts = 2 * ViewerChannel::kQueueCapacity;
// Bytes a viewer sends on a stream after its request are read and dropped,
// this many per turn.
constexpr std::size_t kDrainPerTurn = 64 * 1024;
// The most records a stream keeps waiting besides its channel's queue.
constexpr std::size_t kMostWaiting = ViewerChannel::kQueueCapacity - 1;
// The most bytes written to a stream's socket and not yet sent.
constexpr int kMostUnsentBytes = 4096;
// A batch takes records up to about this many bytes (at least one record):
// what is left waits where it can still be thinned, should the socket fill.
constexpr std::size_t kMostBatchBytes = 8192;
// While the socket is full, the most sound records waiting (about two
// seconds of sound); older ones are left out.
constexpr std::size_t kMostWaitingSound = 12;
// The sender threads' niceness: below the threads that capture and encode.
constexpr int kSenderNice = 5;

int MakeEpoll() {
    const int fd = ::epoll_create1(EPOLL_CLOEXEC);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "epoll_create1");
    }
    return fd;
}

int MakeEventFd() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    return fd;
}

std::shared_ptr<const std::uint8_t[]> StatusPayload(std::string_view text) {
    return CopyPayload(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::uint32_t>(text.size()));
}

}  // namespace

// One stream on the loop: its socket and channel, and the batch of records
// being written (each a header part and a payload part), with how far the
// writing got.
struct SenderLoop::Stream {
    std::uint64_t token = 0;
    std::unique_ptr<ClientSocket> socket;
    ViewerChannelPtr channel;
    std::vector<FrameRecordPtr> batch;
    std::vector<std::array<std::uint8_t, 4>> headers;
    std::size_t part = 0;                                   // next part to write: 2 * record (+1 for its payload)
    std::size_t part_offset = 0;                            // bytes of that part already written
    Clock::time_point next_send{};                          // the packet spacing: no write before
    Clock::time_point next_status{};                        // chat streams: the next status packet is due
    Clock::time_point timer_at = Clock::time_point::max();  // the timer set, if any
    // Records taken from the channel and not yet in a batch; while the socket
    // is full (congested), thinned as they come (see Admit).
    std::deque<FrameRecordPtr> waiting;
    // A write found the socket full, and the stream has not caught up since
    // (nothing waiting and the batch written).
    bool congested = false;
    bool video_waits_key = false;  // a picture frame was left out: none until a key frame
};

SenderLoop::SenderLoop(const Context& context) : context_(context), epoll_fd_(MakeEpoll()), wake_fd_(MakeEventFd()) {
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.u64 = kWakeToken;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, wake_fd_, &e);
    thread_ = std::thread([this] { Run(); });
}

SenderLoop::~SenderLoop() {
    Stop();
    ::close(wake_fd_);
    ::close(epoll_fd_);
}

bool SenderLoop::Adopt(std::unique_ptr<ClientSocket>& socket, const ViewerChannelPtr& channel) {
    {
        std::lock_guard guard(inbox_mutex_);
        if (stopping_) {
            return false;
        }
        inbox_.adopted.emplace_back(std::move(socket), channel);
    }
    Signal();
    return true;
}

void SenderLoop::Stop() {
    {
        std::lock_guard guard(inbox_mutex_);
        stopping_ = true;
        inbox_.stop = true;
    }
    Signal();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SenderLoop::Wake(std::uint64_t token) { WakeMany(&token, 1); }

void SenderLoop::WakeMany(const std::uint64_t* tokens, std::size_t count) {
    bool signal = false;
    {
        std::lock_guard guard(inbox_mutex_);
        inbox_.woken.insert(inbox_.woken.end(), tokens, tokens + count);
        signal = !signalled_;
        signalled_ = true;
    }
    if (signal) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
    }
}

void SenderLoop::Signal() {
    {
        std::lock_guard guard(inbox_mutex_);
        signalled_ = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto n = ::write(wake_fd_, &one, sizeof one);
}

void SenderLoop::TakeInbox(Inbox& into) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto n = ::read(wake_fd_, &count, sizeof count);
    std::lock_guard guard(inbox_mutex_);
    std::swap(into, inbox_);
    signalled_ = false;
}

void SenderLoop::Run() {
    // The picture and the sound are made on other threads, at a fixed rate;
    // when the machine is short of CPU, sending waits rather than making.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kSenderNice);
    epoll_event events[kMaxEvents];
    Inbox inbox;
    std::vector<std::uint64_t> woken;
    for (;;) {
        const int n = ::epoll_wait(epoll_fd_, events, kMaxEvents, WaitMilliseconds(Clock::now()));
        for (int i = 0; i < n; ++i) {
            const std::uint64_t token = events[i].data.u64;
            if (token == kWakeToken) {
                TakeInbox(inbox);
                if (inbox.stop) {
                    for (auto& [socket, channel] : inbox.adopted) {
                        socket->Shutdown();  // never started: its connection closes here
                    }
                    EndAll();
                    return;
                }
                for (auto& [socket, channel] : inbox.adopted) {
                    Start(std::move(socket), channel);
                }
                inbox.adopted.clear();
                woken.swap(inbox.woken);
                inbox.woken.clear();
                for (const std::uint64_t w : woken) {
                    if (Stream* s = Find(w)) {
                        Service(*s);
                    }
                }
                woken.clear();
                continue;
            }
            Stream* s = Find(token);
            if (s == nullptr) {
                continue;
            }
            const std::uint32_t what = events[i].events;
            if ((what & (EPOLLERR | EPOLLHUP | EPOLLRDHUP)) != 0) {
                End(token, true);
                continue;
            }
            if ((what & EPOLLIN) != 0) {
                DrainInput(*s);
                if (Find(token) == nullptr) {
                    continue;
                }
            }
            if ((what & EPOLLOUT) != 0 && !s->batch.empty()) {
                Service(*s);
            }
        }
        RunTimers(Clock::now());
    }
}

SenderLoop::Stream* SenderLoop::Find(std::uint64_t token) const {
    const std::uint64_t index = (token & 0xFFFFFFFFu) - 1;
    if (index >= slots_.size()) {
        return nullptr;
    }
    const Slot& slot = slots_[index];
    return slot.generation == (token >> 32) ? slot.stream.get() : nullptr;
}

void SenderLoop::Start(std::unique_ptr<ClientSocket> socket, const ViewerChannelPtr& channel) {
    std::uint32_t index = 0;
    if (!free_slots_.empty()) {
        index = free_slots_.back();
        free_slots_.pop_back();
    } else {
        index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    // Token 0 is the wake-up's; slots count from 1 in the token.
    const std::uint64_t token = (static_cast<std::uint64_t>(slots_[index].generation) << 32) | (index + 1);
    const int fd = socket->Fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    auto stream = std::make_unique<Stream>();
    stream->token = token;
    stream->socket = std::move(socket);
    stream->channel = channel;
    stream->next_status = Clock::now() + kFirstStatus;
    Stream& s = *stream;
    slots_[index].stream = std::move(stream);
    stream_count_.fetch_add(1, std::memory_order_relaxed);

    epoll_event e{};
    e.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET;
    e.data.u64 = token;
    // Listed already (by the connection before its header went out); from
    // now on its records wake this loop.
    channel->SetWaker(this, token);
    // Little unsent data in the socket: on a line slower than the stream the
    // records wait here, where they can be thinned, not in the kernel.
    const int unsent = kMostUnsentBytes;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsent, sizeof unsent);
    if (::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &e) != 0) {
        End(token, true);
        return;
    }
    // Records queued before the loop took the stream over go now.
    Service(s);
}

void SenderLoop::TakeFromChannel(Stream& s) {
    s.channel->ClearReady();
    std::vector<FrameRecordPtr> taken;
    s.channel->PopMany(taken, ViewerChannel::kQueueCapacity - 1);
    for (FrameRecordPtr& record : taken) {
        Admit(s, std::move(record));
    }
}

void SenderLoop::Admit(Stream& s, FrameRecordPtr record) {
    if (record->Kind == pkVideo) {
        if (record->KeyFlag != 0) {
            if (s.congested) {
                // Behind: a key frame makes every frame still waiting before
                // it worthless, since the viewer can start here.
                std::erase_if(s.waiting, [](const FrameRecordPtr& r) { return r->Kind == pkVideo; });
            }
            s.video_waits_key = false;
        } else if (s.congested || s.video_waits_key) {
            // A viewer whose line is slower than the stream gets fewer
            // pictures (each key frame) and all of the sound, rather than
            // falling behind.
            s.video_waits_key = true;
            return;
        }
    }
    const bool sound = record->Kind == pkAudio && record->KeyFlag == 0;
    s.waiting.push_back(std::move(record));
    if (sound && s.congested) {
        // The line cannot take even the sound and the key frames: the oldest
        // sound goes, so what the viewer hears stays close to live.
        const auto is_sound = [](const FrameRecordPtr& r) { return r->Kind == pkAudio && r->KeyFlag == 0; };
        if (static_cast<std::size_t>(std::count_if(s.waiting.begin(), s.waiting.end(), is_sound)) > kMostWaitingSound) {
            s.waiting.erase(std::find_if(s.waiting.begin(), s.waiting.end(), is_sound));
        }
    }
    if (s.waiting.size() > kMostWaiting) {
        s.waiting.pop_front();  // too far behind: the oldest goes
    }
}

void SenderLoop::FillBatch(Stream& s, Clock::time_point now) {
    TakeFromChannel(s);
    std::size_t bytes = 0;
    while (!s.waiting.empty() && (s.batch.empty() || bytes + s.waiting.front()->Size <= kMostBatchBytes)) {
        bytes += s.waiting.front()->Size;
        s.batch.push_back(std::move(s.waiting.front()));
        s.waiting.pop_front();
    }
    if (s.channel->Kind() == ChannelKind::Chat && now >= s.next_status) {
        if (s.batch.empty()) {
            const bool online = context_.operator_online != nullptr && context_.operator_online->load();
            static const auto kOnline = StatusPayload(kStatusOnline);
            static const auto kOffline = StatusPayload(kStatusOffline);
            auto status = std::make_unique<FrameRecord>();
            status->Data = online ? kOnline : kOffline;
            status->Size = static_cast<std::uint32_t>(online ? kStatusOnline.size() : kStatusOffline.size());
            status->KeyFlag = 0;
            status->Kind = pkStatus;
            s.batch.push_back(std::move(status));
            s.next_status = now + kStatusEvery;
        } else {
            // The status goes when the stream is idle, as a poll that finds
            // the queue empty would send it.
            s.next_status = now + kStatusRetry;
        }
    }
    s.headers.resize(s.batch.size());
    for (std::size_t i = 0; i < s.batch.size(); ++i) {
        const FrameRecord& r = *s.batch[i];
        s.headers[i] = PacketHeader::Make(r.Size, r.KeyFlag, r.Kind).Bytes();
    }
    s.part = 0;
    s.part_offset = 0;
}

SenderLoop::Write SenderLoop::WriteBatch(Stream& s) {
    const std::size_t parts = 2 * s.batch.size();
    const int fd = s.socket->Fd();
    while (s.part < parts) {
        iovec iov[kMaxParts];
        std::size_t used = 0;
        for (std::size_t p = s.part; p < parts && used < kMaxParts; ++p) {
            const FrameRecord& r = *s.batch[p / 2];
            auto* base = p % 2 == 0 ? s.headers[p / 2].data() : const_cast<std::uint8_t*>(r.Data.get());
            std::size_t length = p % 2 == 0 ? 4 : r.Size;
            if (p == s.part) {
                base += s.part_offset;
                length -= s.part_offset;
            }
            if (length > 0) {
                iov[used++] = {base, length};
            }
        }
        if (used == 0) {
            s.part = parts;
            break;
        }
        msghdr message{};
        message.msg_iov = iov;
        message.msg_iovlen = used;
        // MSG_EOR: the kernel may not append a later write to this one's
        // unsent buffer, where the unsent limit is not checked; so on a slow
        // line at most about kMostUnsentBytes wait in the kernel.
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT | MSG_EOR);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                s.congested = true;
                return Write::Blocked;  // EPOLLOUT brings the loop back
            }
            End(s.token, true);
            return Write::Ended;
        }
        // Skip what went out: whole parts, then the start of a partly sent one.
        auto left = static_cast<std::size_t>(sent);
        while (s.part < parts) {
            const std::size_t length = (s.part % 2 == 0 ? 4 : s.batch[s.part / 2]->Size) - s.part_offset;
            if (left < length) {
                s.part_offset += left;
                break;
            }
            left -= length;
            ++s.part;
            s.part_offset = 0;
        }
    }
    s.batch.clear();
    s.headers.clear();
    s.part = 0;
    s.part_offset = 0;
    if (s.waiting.empty()) {
        s.congested = false;
    }
    return Write::Done;
}

void SenderLoop::Service(Stream& s) {
    if (!s.batch.empty()) {
        const Write written = WriteBatch(s);
        if (written == Write::Ended) {
            return;
        }
        if (written == Write::Blocked) {
            TakeFromChannel(s);  // what keeps coming is thinned while the socket is full
            return;
        }
    }
    const auto now = Clock::now();
    if (now < s.next_send) {
        Schedule(s, s.next_send);
        return;
    }
    FillBatch(s, now);
    if (!s.batch.empty()) {
        s.next_send = now + kPacketSpacing;
        const std::uint64_t token = s.token;
        const Write written = WriteBatch(s);
        if (written == Write::Ended || Find(token) == nullptr) {
            return;
        }
        if (written == Write::Blocked) {
            TakeFromChannel(s);
            return;
        }
        if (!s.waiting.empty()) {
            Schedule(s, s.next_send);  // more than one batch was waiting
        }
    }
    if (s.channel->Kind() == ChannelKind::Chat) {
        Schedule(s, s.next_status);
    }
}

void SenderLoop::DrainInput(Stream& s) {
    char sink[4096];
    std::size_t drained = 0;
    while (drained < kDrainPerTurn) {
        const ssize_t n = ::recv(s.socket->Fd(), sink, sizeof sink, MSG_DONTWAIT);
        if (n > 0) {
            drained += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EINTR)) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        }
        End(s.token, true);  // the viewer closed its side, or the connection failed
        return;
    }
}

void SenderLoop::Schedule(Stream& s, Clock::time_point when) {
    if (when >= s.timer_at) {
        return;  // an earlier timer is set; the stream looks again then
    }
    s.timer_at = when;
    timers_.emplace(when, s.token);
}

void SenderLoop::RunTimers(Clock::time_point now) {
    while (!timers_.empty() && timers_.top().first <= now) {
        const auto [when, token] = timers_.top();
        timers_.pop();
        Stream* s = Find(token);
        if (s == nullptr || s->timer_at != when) {
            continue;  // ended, or replaced by an earlier timer
        }
        s->timer_at = Clock::time_point::max();
        Service(*s);
    }
}

int SenderLoop::WaitMilliseconds(Clock::time_point now) const {
    if (timers_.empty()) {
        return -1;
    }
    const auto wait = timers_.top().first - now;
    if (wait <= Clock::duration::zero()) {
        return 0;
    }
    // Rounded up: waking before the timer is due would only wait again.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(wait).count());
}

void SenderLoop::End(std::uint64_t token, bool tell_host) {
    if (Find(token) == nullptr) {
        return;
    }
    Slot& slot = slots_[(token & 0xFFFFFFFFu) - 1];
    std::unique_ptr<Stream> s = std::move(slot.stream);
    ++slot.generation;
    free_slots_.push_back(static_cast<std::uint32_t>((token & 0xFFFFFFFFu) - 1));
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, s->socket->Fd(), nullptr);
    // Unlisted first: from here on no producer reaches the channel.
    context_.channels->Remove(s->channel.get());
    if (CContact* contact = s->channel->Contact(); contact != nullptr && context_.contacts != nullptr) {
        std::lock_guard guard(*context_.contacts);
        contact->Channels.Extract(s->channel.get());
    }
    s->channel->SetWaker(nullptr, 0);
    s->socket->Shutdown();
    s.reset();  // closes the socket, drops what was queued
    // Counted out last: once Streams() has dropped, the stream is all gone.
    stream_count_.fetch_sub(1, std::memory_order_release);
    if (tell_host && context_.host != nullptr) {
        context_.host->ConnectionsChanged();
    }
}

void SenderLoop::EndAll() {
    std::vector<std::uint64_t> tokens;
    for (const Slot& slot : slots_) {
        if (slot.stream) {
            tokens.push_back(slot.stream->token);
        }
    }
    for (const std::uint64_t token : tokens) {
        End(token, false);
    }
    if (!tokens.empty() && context_.host != nullptr) {
        context_.host->ConnectionsChanged();
    }
}

}  // namespace halvora

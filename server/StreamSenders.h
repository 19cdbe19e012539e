#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "server/SenderLoop.h"

namespace halvora {

// The sender threads of the server: a small fixed pool of SenderLoops (one per
// core, at most kMostLoops), among which streams are shared out in turn.
class StreamSenders {
public:
    static constexpr unsigned kMostLoops = 4;

    // loops 0: one per core, up to kMostLoops.
    explicit StreamSenders(const SenderLoop::Context& context, unsigned loops = 0);
    ~StreamSenders();  // Stop()

    // Takes over a stream whose reply header has been sent (see SenderLoop).
    // False, nothing taken, once stopped.
    bool Adopt(std::unique_ptr<ClientSocket>& socket, const ViewerChannelPtr& channel);
    // Ends every stream and every sender thread; returns when all have ended.
    void Stop();

    std::size_t Streams() const;

private:
    std::vector<std::unique_ptr<SenderLoop>> loops_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace halvora

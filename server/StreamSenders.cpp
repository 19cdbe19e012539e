/*
 * Shares streams out in turn among a fixed set of SenderLoops, and passes Stop and the stream
 * count on to each loop.
 */
#include "server/StreamSenders.h"

#include <algorithm>
#include <thread>

namespace halvora {

StreamSenders::StreamSenders(const SenderLoop::Context& context, unsigned loops) {
    if (loops == 0) {
        // hardware_concurrency may report 0; the clamp still gives at least one loop, and eight
        // cores give kMostLoops (4).
        loops = std::clamp(std::thread::hardware_concurrency(), 1u, kMostLoops);
    }
    for (unsigned i = 0; i < loops; ++i) {
        loops_.push_back(std::make_unique<SenderLoop>(context));
    }
}

StreamSenders::~StreamSenders() { Stop(); }

bool StreamSenders::Adopt(std::unique_ptr<ClientSocket>& socket, const ViewerChannelPtr& channel) {
    // The counter only grows and wraps by modulo, so with 3 loops successive adoptions go to loops
    // 0, 1, 2, 0.
    const std::size_t at = next_.fetch_add(1, std::memory_order_relaxed) % loops_.size();
    return loops_[at]->Adopt(socket, channel);
}

void StreamSenders::Stop() {
    for (auto& loop : loops_) {
        loop->Stop();
    }
}

std::size_t StreamSenders::Streams() const {
    std::size_t total = 0;
    for (const auto& loop : loops_) {
        total += loop->Streams();
    }
    return total;
}

}  // namespace halvora

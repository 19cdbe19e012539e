/*
 * Builds the broadcast server around one ConnectionContext that every connection thread is made
 * from. The context is pointed at this server's limits, trusted proxies and channels, and at its
 * stream senders while the server is open. Open creates the senders before the socket starts
 * accepting, so the context names them before the first connection arrives. Close stops the socket
 * and its threads first and only then stops the senders. Refusals reported by the socket are
 * counted and logged at most once a second.
 */
#include "server/ViewerServer.h"

#include <chrono>

#include "common/CLog.h"
#include "common/LogText.h"

namespace halvora {

ViewerServer::ViewerServer(const ConnectionContext& context, const std::atomic<bool>* operator_online)
    : context_(context), sender_context_{&channels_, context.contacts, context.host, operator_online},
      socket_([this](std::unique_ptr<ClientSocket>& s) { return ServerSocket1GetThread(s); },
              [this](const std::string& why) { Refused(why); }) {
    // context_ is a copy of the argument; these pointers refer to members of this server.
    context_.limits = &limits_;
    context_.trusted_proxies = &trusted_;
    context_.channels = &channels_;
}

ViewerServer::~ViewerServer() { Close(); }

void ViewerServer::Open() {
    if (socket_.IsOpen()) {
        return;
    }
    senders_ = std::make_unique<StreamSenders>(sender_context_);
    context_.senders = senders_.get();
    try {
        socket_.Open();
    } catch (...) {
        senders_.reset();
        context_.senders = nullptr;
        throw;
    }
}

void ViewerServer::Close() {
    // The connection threads first: none of them hands a stream over after
    // this. Then the streams.
    socket_.Close();
    if (senders_) {
        senders_->Stop();
        senders_.reset();
        context_.senders = nullptr;
    }
}

std::vector<std::shared_ptr<TMyServerSendThread>> ViewerServer::ConnectionThreads() const {
    std::vector<std::shared_ptr<TMyServerSendThread>> out;
    for (const auto& t : socket_.Threads()) {
        // Every thread of this server is made by ServerSocket1GetThread.
        out.push_back(std::static_pointer_cast<TMyServerSendThread>(t));
    }
    return out;
}

std::size_t ViewerServer::Streams() const { return senders_ ? senders_->Streams() : 0; }

ServerThreadPtr ViewerServer::ServerSocket1GetThread(std::unique_ptr<ClientSocket>& socket) {
    return std::make_shared<TMyServerSendThread>(std::move(socket), context_);
}

void ViewerServer::Refused(const std::string& why) {
    const long refused = ++refused_since_log_;
    const long long now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    long long last = last_refusal_log_ms_.load();
    // A refusal within a second of the last log line, or one that loses the compare-exchange to
    // another thread, is only counted. Example: after a log line at L, refusals at L+200, +400,
    // +600 and +800 ms are counted, and the one at L+1100 ms logs with "(5 connections closed)".
    if (now - last < 1000 || !last_refusal_log_ms_.compare_exchange_strong(last, now)) {
        return;
    }
    // The count is reset before logging; refused still holds the value taken at the increment
    // above.
    refused_since_log_ = 0;
    std::string text = why;
    if (refused > 1) {
        text += " (" + std::to_string(refused) + " connections closed)";
    }
    LogError(logtext::kLogServerSocketGetThread, text);
}

}  // namespace halvora

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "common/MainThread.h"
#include "media/CFrameFIFO.h"
#include "platform/net/TServerSocket.h"
#include "server/IConnectionHost.h"
#include "server/RequestParser.h"

namespace halvora {

class CContact;
class CContactList;
class ContactsSaver;
class ViewerLimits;

// What every connection thread shares: the contacts, where they are saved, the
// main thread and the main window's callbacks. Owned by the server's owner and
// outliving every connection thread.
struct ConnectionContext {
    CContactList* contacts = nullptr;
    // Writes contacts.tbl, coalesced; null: registrations are not saved.
    ContactsSaver* contacts_saver = nullptr;
    // The rate limits per viewer address; null: none.
    ViewerLimits* limits = nullptr;
    IMainThread* main = nullptr;
    IConnectionHost* host = nullptr;
    // Audio-video connections sleep on this one event; the media pump fills all
    // their queues, then wakes them with one call.
    WakeEvent* media_wake = nullptr;
    // The operator's presence that chat streams report ("~online" while true);
    // written by the owner on the main thread, read by every chat stream.
    const std::atomic<bool>* operator_online = nullptr;
};

// One viewer connection: reads one request, then answers once or streams.
//
// Producers (media pump, chat) read Command and push into Queue; they reach the
// thread only through the listening socket's snapshot of active connections,
// which keeps it alive until their push returns.
class TMyServerSendThread : public TServerClientThread {
public:
    static constexpr int kQueueCapacity = 50;

    TMyServerSendThread(std::unique_ptr<ClientSocket> socket, const ConnectionContext& context);
    ~TMyServerSendThread() override;

    // The outgoing queue; producers push with PutFrame.
    CFrameFIFO Queue{kQueueCapacity};
    // Set once by the connection thread before it attaches to a contact.
    Command GetCommandCode() const { return command_.load(std::memory_order_acquire); }

    // Operator status reported on this chat stream, besides the shared presence
    // of ConnectionContext::operator_online: either one makes it "~online".
    std::atomic<bool> OperatorOnline{false};
    // 1 after a "~al_start" request on this connection, 0 after "~al_stop".
    std::uint8_t CallFlag() const { return call_flag_.load(); }

    // Exposed for tests: the texts taken from the request.
    const std::string& RequestText() const { return request_text_; }

protected:
    void ClientExecute() override;
    void OnStopRequested(bool wake) override;
    void OnFinished() override;

private:
    Command GetCommand();
    void AttachToContact();
    void SaveRegistration();
    void ForwardMessage();
    void DetachFromContacts();

    void SendAppletPage();
    void SendClientJar();
    void SendEmptyReply();
    // The browser viewer's page (the resource WATCHPAGE), for the target "watch".
    void SendWatchPage();
    // An embedded file after the header that header() makes for its size; a
    // file missing from the executable gets no reply but the close.
    void SendResourceReply(std::string_view name, std::string_view type,
                           std::string (*header)(std::string_view date, std::size_t size));
    void SendVideoAudioChat();
    // Sends the whole buffer, or gives up when the thread is told to stop; a
    // failed send tells the thread to stop.
    void SendAll(const void* data, std::size_t length);
    // Sends one packet, header and payload, completely (or until the thread is
    // told to stop), at most one send per kPacketSpacing.
    void SendPacket(const std::uint8_t* header, const std::uint8_t* payload, std::size_t payload_length);
    // Sends the records' packets, in order, back to back in as few send calls as
    // the socket takes (the same bytes as one packet after another), spaced like
    // SendPacket.
    void SendPackets(const FrameRecordPtr* records, std::size_t count);
    // Sends the buffers completely, in order, or until the thread is told to
    // stop; a failed send tells it to stop. parts is consumed.
    void SendParts(iovec* parts, std::size_t count);
    void WaitPacketSpacing();
    // The end of a one-shot reply: a short pause, the rest of the request read
    // and discarded, then the thread withdraws.
    void FinishReply();
    // Reads and throws away what is left of the request, so that closing the
    // socket does not reset the connection and lose reply bytes the viewer has
    // not read yet. Bounded in bytes and time.
    void DiscardRestOfRequest();

    void Synchronize(void (TMyServerSendThread::*callback)());
    void RefreshConnections();
    void PostViewerMessage();

    const ConnectionContext context_;
    std::atomic<Command> command_{cmdUnclassified};
    std::atomic<std::uint8_t> call_flag_{0};
    CContact* message_contact_ = nullptr;  // MessageContact
    std::string request_text_;             // RequestText
    std::string peer_address_;             // PeerAddress
    std::string viewer_key_;               // the key the request carried, or empty
    // The request was refused by the viewer limits: acknowledged, nothing else.
    bool refused_ = false;
    // When the stream last looked whether its viewer is still there.
    std::chrono::steady_clock::time_point last_presence_check_{};
    std::string reply_buffer_;             // ReplyBuffer
    std::chrono::milliseconds poll_interval_{100};  // PollInterval
    std::chrono::steady_clock::time_point last_packet_{};
    // The connection's own thread, once it runs: a stop requested there (a
    // failed send) need not wake anyone.
    std::atomic<std::thread::id> own_thread_{};
};

}  // namespace halvora

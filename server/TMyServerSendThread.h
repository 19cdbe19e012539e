#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "media/ViewerChannel.h"
#include "platform/net/TServerSocket.h"
#include "server/IConnectionHost.h"
#include "server/RequestParser.h"

namespace halvora {

class CContact;
class CContactList;
class ChannelRegistry;
class ContactsSaver;
class StreamSenders;
class TrustedProxies;
class ViewerLimits;

// What every connection thread shares: the contacts, where they are saved, the
// rate limits, the owner and the sender threads. Owned by the server's owner
// and outliving every connection thread.
struct ConnectionContext {
    CContactList* contacts = nullptr;
    // Writes contacts.tbl, coalesced; null: registrations are not saved.
    ContactsSaver* contacts_saver = nullptr;
    // The rate limits per viewer address; null: none.
    ViewerLimits* limits = nullptr;
    IConnectionHost* host = nullptr;
    // Where streams go once their reply header is sent, and the channels the
    // producers reach (both set by the server).
    StreamSenders* senders = nullptr;
    ChannelRegistry* channels = nullptr;
    // The reverse proxies whose X-Forwarded-For names the viewer; null: none.
    const TrustedProxies* trusted_proxies = nullptr;
};

// One viewer connection, on its own thread while it reads its one request and
// answers it: a one-shot reply (page, archive, acknowledgement) is sent here;
// a stream is attached to its contact, sent its reply header and handed to the
// sender threads, and the thread ends.
class TMyServerSendThread : public TServerClientThread {
public:
    TMyServerSendThread(std::unique_ptr<ClientSocket> socket, const ConnectionContext& context);
    ~TMyServerSendThread() override;

    // Set once by the connection thread, before it acts on the request.
    Command GetCommandCode() const { return command_.load(std::memory_order_acquire); }
    // 1 after a "~al_start" request on this connection, 0 after "~al_stop".
    std::uint8_t CallFlag() const { return call_flag_.load(); }
    // The text taken from the request: a chat line (with the sender's name when
    // it has a contact), or a registration.
    const std::string& RequestText() const { return request_text_; }

protected:
    void ClientExecute() override;

private:
    Command GetCommand();
    void SaveRegistration();
    void ForwardMessage();
    // Attaches a stream to its contact, sends its reply header and hands it to
    // the senders.
    void StartStream(Command command);

    void SendAppletPage();
    void SendClientJar();
    void SendEmptyReply();
    // The browser viewer's page for the target "watch": the resource
    // WATCHPAGEGZ when the request accepts gzip, else WATCHPAGE.
    void SendWatchPage();
    // An embedded file after the header that header() makes for its size; a
    // file missing from the executable gets no reply but the close.
    void SendResourceReply(std::string_view name, std::string_view type,
                           std::string (*header)(std::string_view date, std::size_t size));
    // Sends the whole buffer, or gives up when the thread is told to stop; a
    // failed send tells the thread to stop.
    bool SendAll(const void* data, std::size_t length);
    // The end of a one-shot reply: a short pause, the rest of the request read
    // and discarded, then the thread ends.
    void FinishReply();
    // Reads and throws away what is left of the request, so that closing the
    // socket does not reset the connection and lose reply bytes the viewer has
    // not read yet. Bounded in bytes and time.
    void DiscardRestOfRequest();

    const ConnectionContext context_;
    std::atomic<Command> command_{cmdUnclassified};
    std::atomic<std::uint8_t> call_flag_{0};
    bool from_contact_ = false;     // the chat line came from a viewer with a contact
    bool accepts_gzip_ = false;     // the request's Accept-Encoding allows gzip
    bool from_proxy_ = false;       // the peer is a trusted reverse proxy
    bool header_complete_ = false;  // the request's header ended within what was read
    std::string request_text_;      // RequestText
    // The viewer's address: the peer's, or the one a trusted proxy forwards.
    std::string peer_address_;
    std::string viewer_key_;    // the key the request carried, or empty
    std::string reply_buffer_;  // ReplyBuffer
    // The request was refused by the viewer limits: acknowledged, nothing else.
    bool refused_ = false;
};

}  // namespace halvora

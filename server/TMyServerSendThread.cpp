#include "server/TMyServerSendThread.h"
#include "server/TrustedProxies.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "common/ViewerText.h"
#include "media/ChannelRegistry.h"
#include "platform/resources/Resources.h"
#include "server/HttpReplies.h"
#include "server/StreamSenders.h"
#include "server/ViewerLimits.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsSaver.h"

namespace halvora {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRequestWait{2000};
// The most of a trusted proxy's request that is read (its whole header).
constexpr std::size_t kProxyRequestBytes = 16 * 1024;
constexpr milliseconds kAfterRead{5};
constexpr milliseconds kAfterSend{2};
constexpr milliseconds kAfterReply{100};
// After a one-shot reply: how long, and how many bytes, the rest of a request
// is read and discarded before the connection is closed. A browser's request
// with its cookies is a few kilobytes and arrives with its first part; once
// the socket holds no unread bytes, closing it no longer resets the viewer, and
// what the viewer has not read yet still goes out. So the wait ends when the
// viewer closes, or has sent nothing for kDiscardQuiet: a client that holds its
// socket open without sending must not keep the thread for the whole bound.
constexpr milliseconds kDiscardTime{2000};
constexpr milliseconds kDiscardQuiet{300};
constexpr std::size_t kDiscardBytes = 64 * 1024;

ChannelKind KindOf(Command command) {
    switch (command) {
        case cmdAudioVideo:
            return ChannelKind::AudioVideo;
        case cmdVideo:
            return ChannelKind::Video;
        case cmdAudio:
            return ChannelKind::Audio;
        default:
            return ChannelKind::Chat;
    }
}

}  // namespace

TMyServerSendThread::TMyServerSendThread(std::unique_ptr<ClientSocket> socket, const ConnectionContext& context)
    : TServerClientThread(std::move(socket)), context_(context) {}

TMyServerSendThread::~TMyServerSendThread() = default;

void TMyServerSendThread::ClientExecute() {
    const std::string peer = Socket().RemoteAddress();
    from_proxy_ = context_.trusted_proxies != nullptr && context_.trusted_proxies->Trusts(peer);
    peer_address_ = peer;
    if (!from_proxy_ && context_.contacts->IsAddressBlocked(peer)) {
        return;  // nothing read, nothing sent
    }

    const Command command = GetCommand();
    if (from_proxy_ && (!header_complete_ || context_.contacts->IsAddressBlocked(peer_address_))) {
        // A proxy always sends whole headers; without the end of one the
        // viewer is unknown and would pass as the proxy itself. And a blocked
        // viewer behind the proxy gets nothing.
        return;
    }
    command_.store(command, std::memory_order_release);
    switch (command) {
        case cmdPage:
            SendAppletPage();
            break;
        case cmdVideo:
        case cmdChat:
        case cmdAudio:
        case cmdAudioVideo:
            StartStream(command);
            break;
        case cmdClientJar:
            SendClientJar();
            break;
        case cmdWatchPage:
            SendWatchPage();
            break;
        case cmdRegistration:
            SaveRegistration();
            if (!refused_ && context_.host != nullptr && context_.host->IsVisible()) {
                context_.host->ConnectionsChanged();
            }
            break;
        case cmdMessage:
            if (from_contact_) {
                ForwardMessage();
            } else {
                SendEmptyReply();
            }
            break;
        case cmdCall:
            SendEmptyReply();
            break;
        default:
            break;
    }
}

Command TMyServerSendThread::GetCommand() {
    if (Terminated() || !Socket().Connected()) {
        return cmdPage;
    }
    // A trusted proxy's request is read up to the end of its header, within
    // bounds: the proxy may put X-Forwarded-For after the viewer's own header
    // lines, past the first kilobyte.
    std::vector<char> buffer(from_proxy_ ? kProxyRequestBytes : kRequestBytes);
    std::size_t received = 0;
    try {
        const auto deadline = std::chrono::steady_clock::now() + kRequestWait;
        while (received < buffer.size()) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Socket().WaitForData(left)) {
                break;
            }
            const std::size_t n = Socket().ReadOnce(buffer.data() + received, buffer.size() - received);
            if (n == 0) {
                break;
            }
            received += n;
            if (!from_proxy_) {
                break;  // a viewer's request is its single read
            }
            header_complete_ = std::string_view(buffer.data(), received).find("\r\n\r\n") != std::string_view::npos;
            if (header_complete_) {
                break;
            }
        }
        std::this_thread::sleep_for(kAfterRead);
    } catch (const std::exception& e) {
        LogError(logtext::kLogGetCommand, e.what());
    }
    // The request is what was read, up to its first zero byte.
    const std::string request(buffer.data(), strnlen(buffer.data(), received));
    if (from_proxy_) {
        peer_address_ = context_.trusted_proxies->ViewerAddress(peer_address_, request);
    }
    KeyedTarget keyed = SplitViewerKey(LowerAnsi(RequestTarget(request)));
    const std::string& target = keyed.target;
    viewer_key_ = std::move(keyed.key);
    if (IsWatchTarget(target)) {
        accepts_gzip_ = AcceptsGzip(request);
        return cmdWatchPage;
    }
    const Command command = ClassifyTarget(target);
    if (command != cmdMessage) {
        return command;
    }

    const std::string text = MessageText(UrlDecode(target));
    const std::string& peer = peer_address_;
    switch (MessageCommand(text)) {
        case cmdCall:
            call_flag_ = text.find("~al_start") != std::string::npos ? 1 : 0;
            return cmdCall;
        case cmdRegistration:
            refused_ = context_.limits != nullptr && !context_.limits->AllowRegistration(peer);
            request_text_ = text;
            return cmdRegistration;
        default:
            break;
    }
    // A viewer's line reaches the operator, and the viewer's own chat, only
    // from a viewer with a contact, on one line, under that viewer's name.
    const std::string line = CleanViewerText(text);
    request_text_ = line;
    if (IsBlank(line) || (context_.limits != nullptr && !context_.limits->AllowMessage(peer))) {
        return cmdMessage;
    }
    CContactList& contacts = *context_.contacts;
    std::lock_guard guard(contacts);
    if (CContact* sender = contacts.FindViewer(peer, viewer_key_)) {
        request_text_ = sender->Name + ": " + line;
        sender->AppendViewerLine(request_text_);
        from_contact_ = true;
    }
    return cmdMessage;
}

void TMyServerSendThread::StartStream(Command command) {
    const std::string& peer = peer_address_;
    auto channel = std::make_shared<ViewerChannel>(KindOf(command), peer, viewer_key_);
    CContactList& contacts = *context_.contacts;
    {
        // Looked up under the lock: a viewer's chat and media streams opened
        // at the same moment must share one contact.
        std::lock_guard guard(contacts);
        CContact* contact = contacts.ContactForStream(peer, viewer_key_);
        channel->SetContact(contact);
        contact->Channels.Add(channel.get());
    }
    const bool visible = context_.host != nullptr && context_.host->IsVisible();
    if (visible) {
        context_.host->ConnectionsChanged();
    }
    // Listed before its header goes out: whatever is produced after the header
    // waits in the channel for the sender.
    if (context_.channels != nullptr) {
        context_.channels->Add(channel);
    }
    bool adopted = false;
    if (!Terminated() && Socket().Connected()) {
        std::string header;
        try {
            header = StreamReplyHeader(HttpDate());
        } catch (const std::exception& e) {
            LogError(logtext::kLogStreamHeader, e.what());
        }
        if (!header.empty() && SendAll(header.data(), header.size())) {
            std::unique_ptr<ClientSocket> socket = TakeSocket();
            adopted = socket && context_.senders != nullptr && context_.senders->Adopt(socket, channel);
            if (!adopted && socket) {
                socket->Shutdown();  // the server is closing; the stream ends here
            }
        }
    }
    if (!adopted) {
        if (context_.channels != nullptr) {
            context_.channels->Remove(channel.get());
        }
        {
            std::lock_guard guard(contacts);
            channel->Contact()->Channels.Extract(channel.get());
        }
        if (visible && context_.host->IsVisible()) {
            context_.host->ConnectionsChanged();
        }
    }
}

void TMyServerSendThread::SaveRegistration() {
    bool changed = false;
    if (!refused_) {
        const CContact parsed(request_text_, peer_address_);
        std::lock_guard guard(*context_.contacts);
        if (CContact* contact = context_.contacts->FindViewer(peer_address_, viewer_key_)) {
            contact->Name = parsed.Name;
            contact->Company = parsed.Company;
            contact->Email = parsed.Email;
            contact->Phone = parsed.Phone;
            contact->Interest = parsed.Interest;
            changed = true;
        }
    }
    if (changed && context_.contacts_saver != nullptr) {
        context_.contacts_saver->RequestSave();
    }
    SendEmptyReply();
}

void TMyServerSendThread::ForwardMessage() {
    // A copy goes to the main thread; the acknowledgement does not wait for it.
    if (context_.host != nullptr && context_.host->IsVisible()) {
        context_.host->ViewerSaid(request_text_, peer_address_, viewer_key_);
    }
    SendEmptyReply();
}

bool TMyServerSendThread::SendAll(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    while (!Terminated() && sent < length) {
        const long n = Socket().SendOnce(bytes + sent, length - sent);
        if (n < 0) {
            Terminate();
            return false;
        }
        sent += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(kAfterSend);
    }
    return sent == length;
}

void TMyServerSendThread::FinishReply() {
    std::this_thread::sleep_for(kAfterReply);
    DiscardRestOfRequest();
}

void TMyServerSendThread::DiscardRestOfRequest() {
    if (Terminated() || !Socket().Connected()) {
        return;
    }
    // The end of the reply goes out now; a viewer that has all of it closes
    // its side, which ends the wait below at once.
    Socket().ShutdownSend();
    const auto deadline = std::chrono::steady_clock::now() + kDiscardTime;
    std::array<char, 4096> sink;
    std::size_t discarded = 0;
    try {
        while (!Terminated() && discarded < kDiscardBytes) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= milliseconds::zero() || !Socket().WaitForData(std::min(left, kDiscardQuiet))) {
                return;
            }
            const std::size_t n = Socket().ReadOnce(sink.data(), sink.size());
            if (n == 0) {
                return;  // the viewer closed its side
            }
            discarded += n;
        }
    } catch (const std::exception&) {
        // A reset or failed read: the connection is over either way.
    }
}

void TMyServerSendThread::SendAppletPage() {
    if (Terminated() || !Socket().Connected()) {
        return;
    }
    const std::string page = AppletPage(Socket().LocalAddress(), Socket().LocalPort());
    reply_buffer_ = AppletPageHeader(HttpDate(), page.size());
    SendAll(reply_buffer_.data(), reply_buffer_.size());
    SendAll(page.data(), page.size());
    FinishReply();
}

void TMyServerSendThread::SendClientJar() { SendResourceReply("clientjar", "EXEFILE", &ClientJarHeader); }

void TMyServerSendThread::SendWatchPage() {
    if (accepts_gzip_) {
        SendResourceReply("watchpagegz", "HTMLFILE",
                          [](std::string_view date, std::size_t size) { return WatchPageHeader(date, size, true); });
    } else {
        SendResourceReply("watchpage", "HTMLFILE",
                          [](std::string_view date, std::size_t size) { return WatchPageHeader(date, size); });
    }
}

void TMyServerSendThread::SendResourceReply(std::string_view name, std::string_view type,
                                            std::string (*header)(std::string_view date, std::size_t size)) {
    if (Terminated() || !Socket().Connected()) {
        return;
    }
    const auto file = FindResource(name, type);
    if (file) {
        const std::string head = header(HttpDate(), file->size());
        SendAll(head.data(), head.size());
        SendAll(file->data(), file->size());
    }
    FinishReply();
}

void TMyServerSendThread::SendEmptyReply() {
    if (Terminated() || !Socket().Connected()) {
        return;
    }
    // The viewers take the bare status line; a proxy waits for the end of a
    // header that never comes and reports a broken reply to the browser.
    reply_buffer_.assign(from_proxy_ ? kProxyEmptyReply : kEmptyReply);
    SendAll(reply_buffer_.data(), reply_buffer_.size());
    FinishReply();
}

}  // namespace halvora

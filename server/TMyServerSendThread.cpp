#include "server/TMyServerSendThread.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/CLog.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "common/ViewerText.h"
#include "platform/resources/Resources.h"
#include "server/HttpReplies.h"
#include "server/ViewerLimits.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsSaver.h"

namespace halvora {
namespace {

using std::chrono::milliseconds;

constexpr milliseconds kRequestWait{2000};
constexpr milliseconds kAfterRead{5};
constexpr milliseconds kAfterSend{2};
constexpr milliseconds kAfterReply{100};
constexpr milliseconds kPollAfterPacket{5};
constexpr milliseconds kPollIdle{100};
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
// The shortest time between two packets of one stream: two send pauses and a
// poll pause. It caps a connection at about 110 packets a second; a slow viewer
// then loses records to its full queue rather than gaining delay.
constexpr milliseconds kPacketSpacing = kAfterSend + kAfterSend + kPollAfterPacket;
// How often a stream looks whether its viewer has gone. A stream that is sent
// nothing (/video, /audio) would otherwise never notice, and keep its thread
// and descriptor for good.
constexpr milliseconds kPresenceCheck{2000};

// A key audio record is the header step's: a complete set of Vorbis headers.
bool HoldsHeaderSet(const FrameRecordPtr* records, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (records[i]->Kind == pkAudio && records[i]->KeyFlag != 0) {
            return true;
        }
    }
    return false;
}

bool IsStreamCommand(Command c) {
    return c == cmdVideo || c == cmdChat || c == cmdAudio || c == cmdAudioVideo;
}

}  // namespace

TMyServerSendThread::TMyServerSendThread(std::unique_ptr<ClientSocket> socket, const ConnectionContext& context)
    : TServerClientThread(std::move(socket)), context_(context) {}

TMyServerSendThread::~TMyServerSendThread() = default;

void TMyServerSendThread::OnStopRequested(bool wake) {
    // The audio-video connections share one wake-up: interrupting it wakes all
    // of them. The thread itself (a failed send) is not waiting, so it only
    // marks its queue; a burst of viewers leaving then costs no wake-ups.
    const bool own = std::this_thread::get_id() == own_thread_.load();
    Queue.Interrupt(wake && !own ? CFrameFIFO::Wake::Now : CFrameFIFO::Wake::Deferred);
}

void TMyServerSendThread::ClientExecute() {
    own_thread_.store(std::this_thread::get_id());
    if (context_.contacts->IsAddressBlocked(Socket().RemoteAddress())) {
        DoTerminate();
        return;  // nothing read, nothing sent
    }

    const Command command = GetCommand();
    command_.store(command, std::memory_order_release);
    switch (command) {
        case cmdPage:
            SendAppletPage();
            break;
        case cmdVideo:
        case cmdChat:
        case cmdAudio:
        case cmdAudioVideo:
            AttachToContact();
            Synchronize(&TMyServerSendThread::RefreshConnections);
            SendVideoAudioChat();
            break;
        case cmdClientJar:
            SendClientJar();
            break;
        case cmdWatchPage:
            SendWatchPage();
            break;
        case cmdRegistration:
            SaveRegistration();
            if (!refused_) {
                Synchronize(&TMyServerSendThread::RefreshConnections);
            }
            break;
        case cmdMessage:
            if (message_contact_ != nullptr) {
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
    std::array<char, kRequestBytes> buffer{};
    std::size_t received = 0;
    try {
        if (Socket().WaitForData(kRequestWait)) {
            received = Socket().ReadOnce(buffer.data(), buffer.size());
        }
        std::this_thread::sleep_for(kAfterRead);
    } catch (const std::exception& e) {
        LogError(logtext::kLogGetCommand, e.what());
        DoTerminate();
    }
    // The request is the single read, up to its first zero byte.
    const std::string request(buffer.data(), strnlen(buffer.data(), received));
    KeyedTarget keyed = SplitViewerKey(LowerAnsi(RequestTarget(request)));
    const std::string& target = keyed.target;
    viewer_key_ = std::move(keyed.key);
    if (IsWatchTarget(target)) {
        return cmdWatchPage;
    }
    const Command command = ClassifyTarget(target);
    if (command != cmdMessage) {
        return command;
    }

    const std::string text = MessageText(UrlDecode(target));
    const std::string& peer = Socket().RemoteAddress();
    switch (MessageCommand(text)) {
        case cmdCall:
            call_flag_ = text.find("~al_start") != std::string::npos ? 1 : 0;
            peer_address_ = peer;
            return cmdCall;
        case cmdRegistration:
            refused_ = context_.limits != nullptr && !context_.limits->AllowRegistration(peer);
            request_text_ = text;
            peer_address_ = peer;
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
        message_contact_ = sender;
    }
    return cmdMessage;
}

void TMyServerSendThread::AttachToContact() {
    CContactList& contacts = *context_.contacts;
    std::lock_guard guard(contacts);
    // Looked up under the lock: a viewer's chat and media connections opened
    // at the same moment must share one contact.
    contacts.ContactForStream(Socket().RemoteAddress(), viewer_key_)->Threads.Add(this);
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
    Synchronize(&TMyServerSendThread::PostViewerMessage);
    SendEmptyReply();
}

void TMyServerSendThread::DetachFromContacts() {
    CContactList& contacts = *context_.contacts;
    std::lock_guard guard(contacts);
    const int count = contacts.Count();
    for (int i = 0; i < count; ++i) {
        contacts.Items(i)->Threads.Extract(this);
    }
}

void TMyServerSendThread::OnFinished() {
    while (FrameRecordPtr record = Queue.Pop()) {
        FreeFrame(std::move(record));
    }
    DetachFromContacts();
    if (IsStreamCommand(GetCommandCode())) {
        Synchronize(&TMyServerSendThread::RefreshConnections);
    }
}

void TMyServerSendThread::Synchronize(void (TMyServerSendThread::*callback)()) {
    try {
        context_.main->RunBlocking([this, callback] { (this->*callback)(); });
    } catch (...) {
        // The callbacks guard and log their own failures.
    }
}

void TMyServerSendThread::RefreshConnections() {
    if (context_.host != nullptr && context_.host->IsVisible()) {
        context_.host->RefreshConnections();
    }
}

void TMyServerSendThread::PostViewerMessage() {
    if (context_.host != nullptr && context_.host->IsVisible()) {
        context_.host->PostViewerMessage(request_text_, message_contact_);
    }
}

void TMyServerSendThread::SendAll(const void* data, std::size_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::size_t sent = 0;
    while (!Terminated() && sent < length) {
        const long n = Socket().SendOnce(bytes + sent, length - sent);
        if (n < 0) {
            Terminate();
            return;
        }
        sent += static_cast<std::size_t>(n);
        std::this_thread::sleep_for(kAfterSend);
    }
}

void TMyServerSendThread::WaitPacketSpacing() {
    // Sends are spaced, not each send call paused: records that arrive less
    // often than the spacing go out at once, with the same bytes, and an idle
    // or lightly loaded stream costs no timer wake-ups.
    const auto earliest = last_packet_ + kPacketSpacing;
    if (std::chrono::steady_clock::now() < earliest) {
        std::this_thread::sleep_until(earliest);
    }
    last_packet_ = std::chrono::steady_clock::now();
}

void TMyServerSendThread::SendParts(iovec* parts, std::size_t count) {
    std::size_t first = 0;
    while (!Terminated() && first < count) {
        const long n = Socket().SendOnce(parts + first, count - first);
        if (n < 0) {
            Terminate();
            return;
        }
        // Skip what went out: whole buffers, then the start of a partly sent one.
        auto left = static_cast<std::size_t>(n);
        while (first < count && left >= parts[first].iov_len) {
            left -= parts[first].iov_len;
            ++first;
        }
        if (left > 0) {
            parts[first].iov_base = static_cast<std::uint8_t*>(parts[first].iov_base) + left;
            parts[first].iov_len -= left;
        }
    }
}

void TMyServerSendThread::SendPacket(const std::uint8_t* header, const std::uint8_t* payload,
                                     std::size_t payload_length) {
    WaitPacketSpacing();
    iovec parts[2] = {{const_cast<std::uint8_t*>(header), 4}, {const_cast<std::uint8_t*>(payload), payload_length}};
    SendParts(parts, payload_length > 0 ? 2 : 1);
}

void TMyServerSendThread::SendPackets(const FrameRecordPtr* records, std::size_t count) {
    std::array<std::array<std::uint8_t, 4>, kQueueCapacity> headers;
    std::array<iovec, 2 * kQueueCapacity> parts;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && i < headers.size(); ++i) {
        const FrameRecord& r = *records[i];
        headers[i] = PacketHeader::Make(r.Size, r.KeyFlag, r.Kind).Bytes();
        parts[used++] = {headers[i].data(), 4};
        if (r.Size > 0) {
            parts[used++] = {r.Data.get(), r.Size};
        }
    }
    WaitPacketSpacing();
    SendParts(parts.data(), used);
}

void TMyServerSendThread::FinishReply() {
    std::this_thread::sleep_for(kAfterReply);
    DiscardRestOfRequest();
    DoTerminate();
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

void TMyServerSendThread::SendWatchPage() { SendResourceReply("watchpage", "HTMLFILE", &WatchPageHeader); }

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
    reply_buffer_.assign(kEmptyReply);
    SendAll(reply_buffer_.data(), reply_buffer_.size());
    FinishReply();
}

void TMyServerSendThread::SendVideoAudioChat() {
    if (!Terminated() && Socket().Connected()) {
        try {
            reply_buffer_ = StreamReplyHeader(HttpDate());
        } catch (const std::exception& e) {
            LogError(logtext::kLogStreamHeader, e.what());
            DoTerminate();
        }
        SendAll(reply_buffer_.data(), reply_buffer_.size());
    }
    const Command command = GetCommandCode();
    int counter = 0;
    last_presence_check_ = std::chrono::steady_clock::now();
    // Everything queued when the thread wakes leaves in one go: a wake-up per
    // batch, not per record.
    std::array<FrameRecordPtr, kQueueCapacity> batch;
    while (!Terminated() && Socket().Connected()) {
        std::size_t count = 0;
        while (count < batch.size() && (batch[count] = Queue.Pop()) != nullptr) {
            ++count;
        }
        if (count > 0) {
            SendPackets(batch.data(), count);
            if (!Queue.SharesWakeEvent() && command == cmdAudioVideo && context_.media_wake != nullptr &&
                HoldsHeaderSet(batch.data(), count)) {
                // From now on the viewer can decode whatever arrives: it joins
                // the other audio-video connections on their shared wake-up,
                // which the producers ring once for a whole batch of records.
                // Until now every push woke it alone, so its first header set
                // left at once, however long the others' batches wait.
                Queue.ShareWakeEvent(context_.media_wake);
            }
            for (std::size_t i = 0; i < count; ++i) {
                FreeFrame(std::move(batch[i]));
            }
            poll_interval_ = kPollAfterPacket;
        } else if (command == cmdChat && counter == 2) {
            const bool online =
                OperatorOnline || (context_.operator_online != nullptr && context_.operator_online->load());
            const std::string_view status = online ? kStatusOnline : kStatusOffline;
            const auto header = PacketHeader::Make(static_cast<std::uint32_t>(status.size()), 0, pkStatus).Bytes();
            SendPacket(header.data(), reinterpret_cast<const std::uint8_t*>(status.data()), status.size());
            poll_interval_ = kPollIdle;
        }
        // The pause between passes; a push ends it early (same bytes, sooner),
        // and the packet spacing above keeps the pace. Streams without a status
        // packet have nothing to do until a push or the stop request, but look
        // now and then whether their viewer is still there.
        if (command == cmdChat) {
            Queue.WaitForRecord(poll_interval_);
        } else {
            Queue.WaitForRecord(kPresenceCheck);
        }
        counter = (counter % 50) + 1;
        const auto now = std::chrono::steady_clock::now();
        if (now - last_presence_check_ >= kPresenceCheck) {
            last_presence_check_ = now;
            if (Socket().PeerGone()) {
                Terminate();
            }
        }
    }
}

}  // namespace halvora

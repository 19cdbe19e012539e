#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "common/CMultiThreadList.h"
#include "common/SubString.h"

namespace halvora {

class ViewerChannel;
class ContactReader;
class ContactWriter;

// The record of one viewer machine, found by its IPv4 address.
//
// Every read or write of the texts and of Blocked happens while the contacts
// list (CContactList) is locked. Channels has its own lock, taken inside the
// contacts lock or on its own, never the other way round.
class CContact {
public:
    // The registration text a contact made on first connection is parsed from.
    static constexpr std::string_view kGuestRegistration =
        "registration&name=guest&company=unknown&email=unknown&phone=unknown&interest=unknown";
    // The most of a chat history kept: the newest lines, whole. A viewer who
    // floods the chat only pushes its own older lines out.
    static constexpr std::size_t kMaxChatHistory = 64 * 1024;

    // Parses the five registration values from text (each cleaned as viewer
    // text); Address = address.
    CContact(std::string_view registration_text, std::string address);
    // Reads one record from a contacts file; throws ContactsFileError when the
    // record is incomplete or its eighth field is not a decimal integer.
    explicit CContact(ContactReader& reader);
    ~CContact();
    CContact(const CContact&) = delete;
    CContact& operator=(const CContact&) = delete;

    // Writes the record (eight fields) at the writer's position.
    void SaveToFile(ContactWriter& writer) const;

    // A viewer's line enters the history on a line of its own; the operator's
    // line (the text as queued, ending in a line feed) starts a new line if the
    // history does not end with one. Both keep the history within
    // kMaxChatHistory.
    void AppendViewerLine(std::string_view line);
    void AppendOperatorLine(std::string_view packet);
    // True while at least one stream of this viewer is open.
    bool IsOnline() const;

    // Guarded by the contacts list's lock.
    std::string Name;
    std::string Company;
    std::string Email;
    std::string Phone;
    std::string Interest;
    std::string Address;      // dotted IPv4, exactly as the peer address reads
    std::string ChatHistory;  // lines separated by line feeds
    bool Blocked = false;     // every connection from Address is cut off at once
    // Not stored: the key the viewer's page or program sends with its requests,
    // which tells apart several viewers behind one address. Empty for a viewer
    // that sends none (and for every contact read from the file, until a keyed
    // viewer from its address takes it over).
    std::string ViewerKey;

    // The viewer's streams now open, one channel each; owns the list, never
    // the channels (their connections do).
    CMultiThreadList<ViewerChannel> Channels;

private:
    void ParseRegistration(std::string_view text);
};

// Drops the oldest whole lines of a chat history until it is at most
// kMaxChatHistory bytes (a single line longer than that keeps its end).
void TrimChatHistory(std::string& history);

// A registered name that would read as the operator's own lines ("Server: …")
// gets "viewer " in front.
std::string ViewerName(std::string_view cleaned_name);

}  // namespace halvora

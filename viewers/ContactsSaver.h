#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

namespace halvora {

class CContactList;

// Writes contacts.tbl on a thread of its own, coalescing requests: however
// often a save is asked for (a registration, a selection in the connections
// list, a chat line), the table is written at most once per interval, and
// never more than one interval after the request. The interval grows with the
// table (one second per kBytesPerSecondBudget bytes written), so a large table
// asked for again and again costs a bounded rate of disk writes.
//
// The table is copied under the contacts lock and written without it, so no
// file work ever holds up a connection or the main thread.
class ContactsSaver {
public:
    static constexpr std::chrono::milliseconds kMinInterval{1000};
    static constexpr std::size_t kBytesPerSecondBudget = 64 * 1024;

    ContactsSaver(CContactList& contacts, std::filesystem::path file);
    ~ContactsSaver();  // Stop()
    ContactsSaver(const ContactsSaver&) = delete;
    ContactsSaver& operator=(const ContactsSaver&) = delete;

    // Any thread; returns at once. Ignored once stopped. A request before
    // Enable waits for it: the table is not written until it has been read.
    void RequestSave();
    // From now on requests are written (once contacts.tbl has been loaded).
    void Enable();
    // Ends the saver's thread, then writes the table once more, now, whether
    // or not a save was asked for (the last save of a run). Further calls and
    // requests do nothing.
    void StopAndSave();
    // Ends the saver's thread without a last write (a run whose table was never
    // loaded must not replace the stored one).
    void Stop();

    // Tables written so far (for tests and the load tools).
    long Writes() const;

private:
    void Run();
    void WriteNow();

    CContactList& contacts_;
    const std::filesystem::path file_;

    mutable std::mutex mutex_;  // guards the fields below; never held while saving
    std::condition_variable wake_;
    bool requested_ = false;
    bool enabled_ = false;
    bool stopping_ = false;
    bool stopped_ = false;
    long writes_ = 0;
    std::size_t last_size_ = 0;  // bytes of the last table written
    std::thread thread_;         // last: started when everything above exists
};

}  // namespace halvora

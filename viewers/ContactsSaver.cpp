/*
 * Runs a background thread that writes the contacts table once a save is requested and saving is
 * enabled, then holds off the next write until a delay scaled by the last table's size has passed
 * since the previous write began. Flags under mutex_ carry requests, enabling and stopping, and
 * wake_ wakes the thread; StopAndSave ends the thread, then writes once on the caller's thread.
 */
#include "viewers/ContactsSaver.h"

#include <string>

#include "common/CLog.h"
#include "common/LogText.h"
#include "viewers/ContactsFile.h"

namespace halvora {

ContactsSaver::ContactsSaver(CContactList& contacts, std::filesystem::path file)
    : contacts_(contacts), file_(std::move(file)), thread_([this] { Run(); }) {}

ContactsSaver::~ContactsSaver() { Stop(); }

void ContactsSaver::RequestSave() {
    {
        std::lock_guard guard(mutex_);
        // A pending request already covers this one, so repeats only set the flag once.
        if (stopping_ || requested_) {
            return;
        }
        requested_ = true;
    }
    wake_.notify_one();
}

void ContactsSaver::Enable() {
    {
        std::lock_guard guard(mutex_);
        enabled_ = true;
    }
    wake_.notify_one();
}

void ContactsSaver::Stop() {
    {
        std::lock_guard guard(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void ContactsSaver::StopAndSave() {
    bool first = false;
    {
        std::lock_guard guard(mutex_);
        // Only the first StopAndSave writes; the destructor's later Stop finds stopping_ set and
        // returns.
        first = !stopped_;
        stopped_ = true;
    }
    Stop();
    if (first) {
        WriteNow();
    }
}

long ContactsSaver::Writes() const {
    std::lock_guard guard(mutex_);
    return writes_;
}

void ContactsSaver::WriteNow() {
    std::string table;
    try {
        table = ContactsTableBytes(contacts_);
    } catch (const std::exception& e) {
        // A table that cannot be built is logged and skipped, leaving writes_ and last_size_
        // unchanged.
        LogError(logtext::kLogSaveContacts, e.what());
        return;
    }
    WriteContactsFile(table, file_);
    std::lock_guard guard(mutex_);
    ++writes_;
    last_size_ = table.size();
}

void ContactsSaver::Run() {
    using Clock = std::chrono::steady_clock;
    Clock::time_point next_allowed{};
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return (requested_ && enabled_) || stopping_; });
        if (stopping_) {
            return;  // the last save, if any, is StopAndSave's
        }
        if (Clock::now() < next_allowed) {
            // Requests meanwhile fold into this one write.
            if (wake_.wait_until(lock, next_allowed, [this] { return stopping_; })) {
                return;
            }
        }
        // Cleared before writing, so a request that arrives during the write starts another pass.
        requested_ = false;
        lock.unlock();
        const auto started = Clock::now();
        WriteNow();
        lock.lock();
        // A 200 KiB table gives 204800 / 65536 = 3.125 s; a 10 KiB one gives about 0.16 s, so
        // kMinInterval's 1 s applies.
        const auto budget = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(last_size_) / kBytesPerSecondBudget));
        next_allowed = started + std::max<Clock::duration>(kMinInterval, budget);
    }
}

}  // namespace halvora

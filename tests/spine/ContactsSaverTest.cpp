/*
 * Tests ContactsSaver, which writes a contact list to a file some time after save requests. The
 * fixture holds a temporary folder, the contacts.tbl path in it and a list with one guest contact.
 * StoredName reads the file back through LoadContacts and returns the first contact's name.
 * WaitForStoredName polls it every 20 ms for up to 20 seconds. The tests check that a burst of
 * requests folds into at most two writes, and that nothing is written until Enable. They also
 * check that StopAndSave writes once more and ignores later requests, and that Stop alone leaves
 * no file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/ScopedTempFolder.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"
#include "viewers/ContactsSaver.h"

namespace halvora {
namespace {

using namespace std::chrono_literals;

class ContactsSaverTest : public ::testing::Test {
protected:
    std::string StoredName() {
        CContactList loaded;
        LoadContacts(loaded, file);
        // The loaded list is read under its own lock.
        std::lock_guard guard(loaded);
        return loaded.Count() > 0 ? loaded.Items(0)->Name : std::string();
    }
    bool WaitForStoredName(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (StoredName() == name) {
                return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    void Rename(const std::string& name) {
        // The name is changed under the list's lock, the same list the saver reads.
        std::lock_guard guard(contacts);
        contact->Name = name;
    }

    test::ScopedTempFolder dir;
    std::filesystem::path file = dir.Path() / "contacts.tbl";
    CContactList contacts;
    // Built from kGuestRegistration, so its name is guest, which the Enable test waits for.
    CContact* contact = contacts.Adopt(std::make_unique<CContact>(CContact::kGuestRegistration, "10.0.0.1"));
};

TEST_F(ContactsSaverTest, ABurstOfRequestsCostsOneOrTwoWritesAndEndsWithTheLastState) {
    ContactsSaver saver(contacts, file);
    saver.Enable();
    for (int i = 0; i < 300; ++i) {
        Rename("name " + std::to_string(i));
        saver.RequestSave();
    }
    EXPECT_LE(saver.Writes(), 1) << "requests within an interval fold into one write";
    // The last rename must reach the file, while the whole burst costs at most two writes.
    ASSERT_TRUE(WaitForStoredName("name 299"));
    EXPECT_LE(saver.Writes(), 2);
}

TEST_F(ContactsSaverTest, NothingIsWrittenBeforeEnableAndTheRequestWaitsForIt) {
    ContactsSaver saver(contacts, file);
    saver.RequestSave();
    // A pending request with no Enable for 300 ms: no file may appear.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::filesystem::exists(file)) << "a table not yet read must not replace the stored one";
    saver.Enable();
    EXPECT_TRUE(WaitForStoredName("guest"));
}

TEST_F(ContactsSaverTest, StopAndSaveWritesOnceMoreAndLaterRequestsAreIgnored) {
    ContactsSaver saver(contacts, file);
    saver.Enable();
    Rename("last");
    saver.StopAndSave();
    EXPECT_EQ(StoredName(), "last");
    const long writes = saver.Writes();
    Rename("after the end");
    // After StopAndSave, a further request and a second StopAndSave change neither the write count
    // nor the file.
    saver.RequestSave();
    saver.StopAndSave();
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(saver.Writes(), writes);
    EXPECT_EQ(StoredName(), "last");
}

TEST_F(ContactsSaverTest, StopWithoutSaveLeavesTheStoredTable) {
    {
        // The saver is stopped and destroyed without ever having been enabled or asked to save.
        ContactsSaver saver(contacts, file);
        saver.Stop();
    }
    EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace halvora

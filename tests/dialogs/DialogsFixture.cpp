/*
 * Gives the dialog tests a running broadcast and ways to drive it. SetUp starts from fresh codec
 * values and gives the broadcast a port of its own. It then starts a BroadcastHost on a
 * QtMainThread with the HostOptions from Options(). TearDown closes the host and only then stops
 * the thread. Pump and PumpUntil turn Qt's event loop, sleeping 1 ms per turn, so handed-over
 * calls and timers run while a test waits. CloseDialog performs one of the four CloseBy actions on
 * a dialog.
 */
#include "tests/dialogs/DialogsFixture.h"

#include <thread>

#include <QPushButton>
#include <QTest>

#include "common/CLog.h"
#include "platform/paths/ProgramFolder.h"

namespace halvora::dialogs_test {

void PrintTo(CloseBy c, std::ostream* os) {
    // Indexed by the enum's value, so this order must stay the order in which CloseBy declares its
    // members.
    const char* names[] = {"Ok", "Cancel", "Escape", "TitleBar"};
    *os << names[static_cast<int>(c)];
}

void CloseDialog(QWidget* dialog, CloseBy how) {
    switch (how) {
        case CloseBy::Ok:
            // The OK and Cancel buttons are looked up by object name; a dialog without a child of
            // that name gives a null pointer here.
            dialog->findChild<QPushButton*>("spSkinButton1")->click();
            break;
        case CloseBy::Cancel:
            dialog->findChild<QPushButton*>("spSkinButton2")->click();
            break;
        case CloseBy::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case CloseBy::TitleBar:
            dialog->close();
            break;
    }
}

void DialogsFixture::SetUp() {
    ASSERT_EQ(env.RunFennick().exit_code, 0);
    env.SetCodecValue("PortNumber", static_cast<std::uint32_t>(spine::FreePort()));
    CLog::Instance().SetFolder(ProgramFolder());
    main_thread = std::make_unique<QtMainThread>();
    // Options() is virtual, so a derived fixture can start the host with other HostOptions.
    host = std::make_unique<BroadcastHost>(*main_thread, *main_thread, Options());
    ASSERT_EQ(host->FormShow(), BroadcastHost::StartState::Started);
}

void DialogsFixture::TearDown() {
    // Each member is checked because an assertion in SetUp can return before the host or the
    // thread was made.
    if (host) {
        host->FormClose();
        host.reset();
    }
    if (main_thread) {
        main_thread->Stop();
        main_thread.reset();
    }
}

HostOptions DialogsFixture::Options() {
    HostOptions options;
    options.test_tone = true;
    return options;
}

void DialogsFixture::Pump(std::chrono::milliseconds d) {
    const auto deadline = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
}

bool DialogsFixture::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        std::this_thread::sleep_for(1ms);
    }
    // done() is asked once more after the loop, so a condition that became true just at the
    // deadline still counts as met.
    return done();
}

std::filesystem::path DialogsFixture::Home() const { return ProgramFolder(); }

}  // namespace halvora::dialogs_test

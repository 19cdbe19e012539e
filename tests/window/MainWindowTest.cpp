// The main window on real widgets (offscreen) with a real server on loopback:
// start-up and close, the camera panels with the capture dialog, the active
// connections list and the chat, presence, help and About.
#include <gtest/gtest.h>

#include <cstring>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "app/TAboutBox.h"
#include "app/TFGraphConfig.h"
#include "common/LogText.h"
#include "common/PacketHeader.h"
#include "media/CameraSlots.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/settings/SettingsFile.h"
#include "tests/window/WindowTestSupport.h"
#include "viewers/CContact.h"
#include "viewers/CContactList.h"
#include "viewers/ContactsFile.h"

namespace halvora::window_test {
namespace {

// Reads a contacts file back into a fresh list and returns its addresses in list order. Tests
// therefore compare what was stored on disk, not what the running host holds.
std::vector<std::string> SavedAddresses(const std::filesystem::path& file) {
    CContactList list;
    LoadContacts(list, file);
    std::vector<std::string> addresses;
    for (int i = 0; i < list.Count(); ++i) {
        addresses.push_back(list.Items(i)->Address);
    }
    list.DestroyAll();
    return addresses;
}

// Writes a file holding one guest contact. The start-up cases use it to show whether the host
// loaded the table and whether the file survives.
void SaveOneContact(const std::filesystem::path& file, const std::string& address) {
    CContactList list;
    list.Adopt(std::make_unique<CContact>(CContact::kGuestRegistration, address));
    SaveContacts(list, file);
    list.DestroyAll();
}

// A socket holding a loopback port, so the server cannot open it.
class PortHolder {
public:
    // Binding to port 0 lets the system pick a free port, and getsockname reads back which one it
    // chose. The listening socket keeps that port taken until the destructor closes it.
    PortHolder() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 1);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~PortHolder() { ::close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// With the test pattern on, the host lists a device named "Test pattern", which the camera tests
// select.
HostOptions TestPattern() {
    HostOptions options;
    options.test_pattern = true;
    return options;
}

// The caption of each panel's active button, in panel order.
std::vector<QString> ActiveCaptions(TForm1& form) {
    std::vector<QString> captions;
    for (const auto& panel : form.Panels) {
        captions.push_back(panel.active->text());
    }
    return captions;
}

// Five captions, one per panel, with only the given slot reading "Active". For example,
// OneActive(0) is {"Active", "Inactive", "Inactive", "Inactive", "Inactive"}.
std::vector<QString> OneActive(int slot) {
    std::vector<QString> captions(5, "Inactive");
    captions[static_cast<std::size_t>(slot)] = "Active";
    return captions;
}

// Runs "Select video source" of slot 0 with the dialog answered by answer.
void SelectSlot0(TForm1& form, std::function<void(TFGraphConfig&)> answer) {
    // Registered before the click, because the click opens the modal dialog and returns only after
    // the handler's answer closes it.
    OnNextModalDialog([answer = std::move(answer)](QWidget* dialog) {
        auto* graph = dynamic_cast<TFGraphConfig*>(dialog);
        ASSERT_NE(graph, nullptr) << "the capture dialog did not open";
        answer(*graph);
    });
    QTest::mouseClick(form.Panels[0].select, Qt::LeftButton);
}

void ChooseTestPatternAndOk(TFGraphConfig& dialog) {
    // findText gives -1 when no entry has that text, which leaves nothing selected.
    dialog.cbVSources->setCurrentIndex(dialog.cbVSources->findText("Test pattern"));
    dialog.spSkinButton1->click();
}

// Clicks the centre of the row's visual rectangle in the viewport, as a mouse would. The selection
// then goes through the list's own click handling rather than being set in code.
void ClickRow(TForm1& form, int row) {
    const QRect rect = form.ListView2->visualRect(form.ListView2->model()->index(row, 0));
    QTest::mouseClick(form.ListView2->viewport(), Qt::LeftButton, {}, rect.center());
}

// ---------------------------------------------------------------------------
// Start-up and close

struct StartCase {
    const char* name;
    bool codec;
    bool port_in_use;
    BroadcastHost::StartState state;
    bool listening;
    int contacts_loaded;
    int log_lines;        // all with the FormShow prefix
    const char* title;    // the window's caption
    const char* message;  // the start of what the operator is told at once, or nothing
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class StartUp : public ::testing::TestWithParam<StartCase> {};

// Each case seeds the contacts file and holds a port before opening. It then states what the host
// state, the caption, the message box, the log and the stored table must show.
TEST_P(StartUp, TheWindowOpensWhateverTheOutcome) {
    const StartCase& c = GetParam();
    WindowFixture fixture(c.codec);
    SaveOneContact(fixture.ContactsFile(), "127.9.9.9");
    PortHolder holder;
    HostOptions options;
    if (c.port_in_use) {
        // Only PortInUse points the server at the held port; the other cases keep the default
        // options.
        options.port = holder.Port();
    }
    QString told;
    if (*c.message != '\0') {  // a box is expected; no answer may be left waiting for one that never comes
        // Accepting the box lets Open return, and told keeps the box's text for the prefix check
        // below.
        OnNextModalDialog([&told](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                told = box->text();
                box->accept();
            }
        });
    }
    TForm1& form = fixture.Open(options);
    ServeFor(300ms);

    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.windowTitle().toStdString(), c.title);
    // Only the first strlen(message) characters are compared, so a case can give just the start of
    // a longer message, as PortInUse does with "...: port ".
    EXPECT_EQ(told.left(static_cast<int>(std::strlen(c.message))).toStdString(), c.message);
    // When the expected message is empty, the prefix check above passes trivially, so this line is
    // what proves that no box appeared.
    EXPECT_EQ(told.isEmpty(), *c.message == '\0') << told.toStdString();
    EXPECT_EQ(fixture.Host().State(), c.state);
    EXPECT_EQ(fixture.Host().Server().IsOpen(), c.listening);
    EXPECT_EQ(fixture.Host().ContactCount(), c.contacts_loaded);
    const auto log = spine::FileLines(fixture.LogFile());
    // NoCodec and Normal expect an empty log, and PortInUse expects one line.
    ASSERT_EQ(static_cast<int>(log.size()), c.log_lines);
    for (const std::string& line : log) {
        EXPECT_EQ(line.substr(18, logtext::kLogFormShow.size()), logtext::kLogFormShow);
    }

    fixture.Close();
    EXPECT_FALSE(form.isVisible());
    // The stored table survives a start-up that never read it.
    EXPECT_EQ(SavedAddresses(fixture.ContactsFile()), std::vector<std::string>{"127.9.9.9"});
}

// NoCodec neither listens nor loads contacts. PortInUse fails to listen, loads none and logs one
// line. Normal listens, loads the one saved contact, and keeps the plain caption with no box.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, StartUp,
    ::testing::Values(StartCase{"NoCodec", false, false, BroadcastHost::StartState::NoCodec, false, 0, 0,
                                "Halvora \u2014 not broadcasting",
                                "The broadcast is not running: the video codec is not registered"},
                      StartCase{"PortInUse", true, true, BroadcastHost::StartState::Failed, false, 0, 1,
                                "Halvora \u2014 not broadcasting", "The broadcast is not running: port "},
                      StartCase{"Normal", true, false, BroadcastHost::StartState::Started, true, 1, 0, "Halvora", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, HasItsFixedSizeAndTheComponentNames) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();
    // The window is fixed at 755x448: the minimum and maximum sizes are equal.
    EXPECT_EQ(form.size(), QSize(755, 448));
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    for (const char* name : {"spSkinPanel6",
                             "spSkinPanel5",
                             "spSkinPanel4",
                             "spSkinPanel3",
                             "spSkinPanel2",
                             "cap0",
                             "cap4",
                             "Label1",
                             "Label8",
                             "Label9",
                             "Label10",
                             "Label23",
                             "Label24",
                             "Label25",
                             "Label26",
                             "SpeedButton1",
                             "SpeedButton5",
                             "SpeedButton6",
                             "SpeedButton10",
                             "SpeedButton14",
                             "SpeedButton12",
                             "SpeedButton13",
                             "Button1",
                             "spSkinButton2",
                             "spSkinGroupBox1",
                             "ListView2",
                             "spSkinGroupBox2",
                             "Memo2",
                             "SpeedButton16",
                             "Edit1",
                             "SpeedButton15",
                             "CheckBoxOnline"}) {
        EXPECT_NE(form.findChild<QWidget*>(name), nullptr) << name;
    }
    // At start panel 0 reads Active even though no camera runs; the camera tests expect this
    // caption to stay after refused activations.
    EXPECT_EQ(ActiveCaptions(form), OneActive(0));
    EXPECT_EQ(form.findChild<QLabel*>("Label25")->text(), "none");
    EXPECT_TRUE(form.Memo2->isReadOnly());
    EXPECT_TRUE(form.CheckBoxOnline->isChecked());
    // Every control lies inside the window.
    for (QWidget* w : form.findChildren<QWidget*>()) {
        // Hidden widgets and widgets without a name are skipped; only visible named ones must fit
        // inside the window.
        if (w->isVisible() && !w->objectName().isEmpty()) {
            // mapTo gives the widget's origin in window coordinates, so nested widgets are checked
            // against the window's rectangle, not their parent's.
            const QRect in_window(w->mapTo(&form, QPoint(0, 0)), w->size());
            EXPECT_TRUE(form.rect().contains(in_window)) << w->objectName().toStdString();
        }
    }
}

// The close must not deadlock when a connection thread's blocking call is
// queued in the same round as the close itself.
TEST(MainWindow, ClosingWithAViewerInsideABlockingCallEndsAndSavesTheContacts) {
    WindowFixture fixture;
    fixture.Open();
    std::vector<std::unique_ptr<Client>> viewers;
    for (int i = 1; i <= 3; ++i) {
        viewers.push_back(fixture.OpenStream("chat", "127.0.1." + std::to_string(i)));
    }
    // Three connected viewers make three rows before the close is queued.
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().size() == 3; }));

    // Nothing serves the GUI thread from here until both calls wait in its queue.
    fixture.Main().Post([&] { fixture.Form().close(); });
    // This viewer's request makes its connection thread post a call to the main thread, queued
    // behind the close.
    Client late(fixture.Port(), "127.0.1.4");
    late.Send("GET /chat HTTP/1.0\r\n\r\n");
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    // Sleeps without serving the GUI thread until both the close and the late viewer's call are
    // pending. Serving here would run the close before the second call arrived.
    while (fixture.Main().PendingCalls() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_GE(fixture.Main().PendingCalls(), 2u) << "the late viewer never asked the main thread";

    // Serving now runs both calls in one round. The window must hide, the server must close, and
    // no connection thread may stay alive.
    EXPECT_TRUE(ServeUntil([&] { return !fixture.Form().isVisible() && !fixture.Host().Server().IsOpen(); }));
    EXPECT_EQ(fixture.Host().Server().LiveThreads(), 0);
    auto saved = SavedAddresses(fixture.ContactsFile());
    std::sort(saved.begin(), saved.end());
    // The saved table holds all four addresses, the late viewer's included. The list is sorted
    // because the order of the save is not what is checked.
    EXPECT_EQ(saved, (std::vector<std::string>{"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"}));
}

// ---------------------------------------------------------------------------
// Cameras

struct DialogCase {
    const char* name;
    std::function<void(TFGraphConfig&)> answer;
    bool started;
};

void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.name; }

class Slot0Dialog : public ::testing::TestWithParam<DialogCase> {};

TEST_P(Slot0Dialog, StartsTheChosenDeviceOnlyOnOkWithASelection) {
    const DialogCase& c = GetParam();
    WindowFixture fixture;
    TForm1& form = fixture.Open(TestPattern());
    SelectSlot0(form, c.answer);
    // A short serve lets whatever the dialog's answer queued run before the checks.
    ServeFor(20ms);

    const CameraSlots& cameras = *fixture.Host().Cameras();
    // StartedCameras is non-null only when a device started, and ActiveSlot is -1 when no slot is
    // active.
    EXPECT_EQ(cameras.StartedCameras(0) != nullptr, c.started);
    EXPECT_EQ(cameras.ActiveSlot(), c.started ? 0 : -1);
    EXPECT_EQ(form.findChild<QLabel*>("Label10")->text(), c.started ? "Test pattern" : "none");
    EXPECT_EQ(form.findChild<QLabel*>("Label1")->text() != "none", c.started);
    // In every case the captions stay as they were at start.
    EXPECT_EQ(ActiveCaptions(form), OneActive(0));
    if (c.started) {
        // Two or more preview pictures show that frames keep coming, not just one.
        EXPECT_TRUE(ServeUntil([&] { return form.PreviewCount(0) >= 2; })) << "no preview pictures";
    }
}

INSTANTIATE_TEST_SUITE_P(MainWindow, Slot0Dialog,
                         ::testing::Values(DialogCase{"Ok", ChooseTestPatternAndOk, true},
                                           DialogCase{"Cancel",
                                                      [](TFGraphConfig& d) {
                                                          // Cancel after choosing an entry must still start
                                                          // nothing.
                                                          d.cbVSources->setCurrentIndex(0);
                                                          d.spSkinButton2->click();
                                                      },
                                                      false},
                                           DialogCase{"OkWithoutSelection",
                                                      [](TFGraphConfig& d) {
                                                          // Index -1 clears the selection, so Ok has no device
                                                          // to start.
                                                          d.cbVSources->setCurrentIndex(-1);
                                                          d.spSkinButton1->click();
                                                      },
                                                      false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MainWindow, SlotsBeyondTheDeviceListStayRegisteredWithoutADevice) {
    WindowFixture fixture;
    TForm1& form = fixture.Open(TestPattern());  // one device: the test pattern
    const CameraSlots& cameras = *fixture.Host().Cameras();
    for (int slot = 1; slot < 5; ++slot) {
        // With one device listed, selecting a slot beyond it keeps the button enabled and
        // registers the slot (StartedCameras non-null) without a graph config.
        QTest::mouseClick(form.Panels[static_cast<std::size_t>(slot)].select, Qt::LeftButton);
        EXPECT_TRUE(form.Panels[static_cast<std::size_t>(slot)].select->isEnabled()) << slot;
        EXPECT_NE(cameras.StartedCameras(slot), nullptr) << slot;
        EXPECT_EQ(cameras.GraphConfigs(slot), nullptr) << slot;
    }
    // None of them has a picture, so none can be made active: the operator is
    // told why, and the captions stay.
    for (int slot : {3, 4, 1}) {
        // Reset on each pass, so every slot's message is checked on its own.
        QString told;
        OnNextModalDialog([&told](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
                told = box->text();
                box->accept();
            }
        });
        QTest::mouseClick(form.Panels[static_cast<std::size_t>(slot)].active, Qt::LeftButton);
        // The message numbers cameras from 1, so slot 3 reads "Camera 4".
        EXPECT_EQ(told.toStdString(), "Camera " + std::to_string(slot + 1) +
                                          " has no picture: no device is running in it. Choose one with \"Select "
                                          "video source\" first.");
        EXPECT_EQ(ActiveCaptions(form), OneActive(0));
        EXPECT_EQ(cameras.ActiveSlot(), -1);
    }
    // After some serving, slot 1 must still have produced no preview pictures.
    ServeFor(300ms);
    EXPECT_EQ(form.PreviewCount(1), 0);
}

// Unlike the slots above, slot 2 is never selected at all, and the refusal names it "Camera 3".
TEST(MainWindow, AnActivePressOnASlotNeverStartedChangesNothing) {
    WindowFixture fixture;
    TForm1& form = fixture.Open(TestPattern());
    QString told;
    OnNextModalDialog([&told](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            told = box->text();
            box->accept();
        }
    });
    QTest::mouseClick(form.Panels[2].active, Qt::LeftButton);
    EXPECT_TRUE(told.startsWith("Camera 3 has no picture")) << told.toStdString();
    EXPECT_EQ(ActiveCaptions(form), OneActive(0));
    EXPECT_EQ(fixture.Host().Cameras()->ActiveSlot(), -1);
    EXPECT_EQ(fixture.Host().Cameras()->ActiveCamera(), nullptr);
}

TEST(MainWindow, FramesReachAnAudioVideoViewerOnlyOnceASlotIsActive) {
    WindowFixture fixture;
    TForm1& form = fixture.Open(TestPattern());
    auto viewer = fixture.OpenStream("audiovideo", "127.0.3.1");
    // Polls the viewer and counts the video packets in everything received so far, so the count
    // only grows.
    auto video_packets = [&] {
        viewer->Poll();
        int n = 0;
        for (const Packet& p : StreamPackets(viewer->Received())) {
            n += p.kind == pkVideo ? 1 : 0;
        }
        return n;
    };
    // A full second with no active slot must bring no video.
    ServeFor(1000ms);
    EXPECT_EQ(video_packets(), 0) << "video before any camera was active";

    // Confirming the test pattern makes slot 0 active, as the Ok case of Slot0Dialog expects, and
    // video should then reach the viewer.
    SelectSlot0(form, ChooseTestPatternAndOk);
    EXPECT_TRUE(ServeUntil([&] { return video_packets() >= 3; }));
    // The preview must keep advancing while video is streamed, not stop once frames go out.
    const int previews = form.PreviewCount(0);
    EXPECT_TRUE(ServeUntil([&] { return form.PreviewCount(0) > previews; })) << "the preview stopped";
}

// ---------------------------------------------------------------------------
// Active connections and chat

TEST(MainWindow, RowsFollowTheContactsAndTheChatTargetKeepsItsRow) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();
    auto a = fixture.OpenStream("chat", "127.0.4.1");
    auto b = fixture.OpenStream("chat", "127.0.4.2");
    auto c = fixture.OpenStream("chat", "127.0.4.3");
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().size() == 3; }));
    // Rows follow the order in which the viewers connected.
    EXPECT_EQ(fixture.Rows(), (std::vector<std::string>{"127.0.4.1", "127.0.4.2", "127.0.4.3"}));
    // The first row is selected as soon as viewers are listed.
    EXPECT_EQ(fixture.SelectedRow(), 0);

    // A selection makes the target and asks for contacts.tbl to be written
    // (saves are coalesced: within about a second).
    std::filesystem::remove(fixture.ContactsFile());
    // The file is removed first, so the wait below can only succeed on a newly written table.
    ClickRow(form, 1);
    EXPECT_EQ(fixture.Host().ChatTargetAddress().value_or(""), "127.0.4.2");
    // The test waits instead of checking at once, because saves are coalesced.
    EXPECT_TRUE(ServeUntil([&] { return SavedAddresses(fixture.ContactsFile()).size() == 3u; }));

    // A second stream of a listed address adds no row; a new viewer adds one,
    // and the target keeps its row.
    auto a2 = fixture.OpenStream("audiovideo", "127.0.4.1");
    auto d = fixture.OpenStream("chat", "127.0.4.4");
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().size() == 4; }));
    // The new viewer's row is appended, so the target keeps index 1.
    EXPECT_EQ(fixture.SelectedRow(), 1);
    EXPECT_EQ(fixture.Host().ChatTargetAddress().value_or(""), "127.0.4.2");

    // The target leaves: the first row's contact becomes the target.
    b->Close();
    // Closing b removes its row.
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().size() == 3; }));
    EXPECT_EQ(fixture.Rows(), (std::vector<std::string>{"127.0.4.1", "127.0.4.3", "127.0.4.4"}));
    EXPECT_EQ(fixture.SelectedRow(), 0);
    EXPECT_EQ(fixture.Host().ChatTargetAddress().value_or(""), "127.0.4.1");

    // Nobody left: an empty list and an empty memo.
    for (auto* v : {a.get(), a2.get(), c.get(), d.get()}) {
        v->Close();
    }
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().empty(); }));
    EXPECT_TRUE(fixture.MemoLines().empty());
}

TEST(MainWindow, SendEnterAndClearGoToTheTargetOnly) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();

    // No target: nothing is sent and the text stays, by button or by Enter.
    form.Edit1->setText("hello");
    QTest::mouseClick(form.SpeedButton15, Qt::LeftButton);
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    // Enter behaves like the button here: with no target, the text is neither sent nor cleared.
    EXPECT_EQ(form.Edit1->text(), "hello");
    EXPECT_TRUE(fixture.MemoLines().empty());

    auto a = fixture.OpenStream("chat", "127.0.5.1");
    auto b = fixture.OpenStream("chat", "127.0.5.2");
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().size() == 2 && fixture.SelectedRow() == 0; }));

    // The button sends the "hello" left in the edit from the attempt without a target, then clears
    // the edit.
    QTest::mouseClick(form.SpeedButton15, Qt::LeftButton);
    EXPECT_EQ(form.Edit1->text(), "");
    form.Edit1->setText(QString::fromUtf8("ещё раз"));
    QTest::keyClick(form.Edit1, Qt::Key_Return);
    // Memo lines carry the "Server: " prefix without a trailing newline.
    EXPECT_EQ(fixture.MemoLines(), (std::vector<std::string>{"Server: hello", "Server: ещё раз"}));

    const std::vector<std::string> expected{"Server: hello\n", "Server: ещё раз\n"};
    // On the stream, each line arrives with a trailing newline.
    EXPECT_TRUE(ServeUntil([&] {
        a->Poll();
        return ChatTexts(a->Received()) == expected;
    }));
    // 300 ms gives a misdirected line time to reach b before the test checks that b got nothing.
    ServeFor(300ms);
    b->Poll();
    EXPECT_TRUE(ChatTexts(b->Received()).empty()) << "another viewer got the operator's line";
    EXPECT_EQ(fixture.Host().ChatTargetHistory(), "Server: hello\nServer: ещё раз\n");

    // The clear button empties both the memo and the target's stored history.
    QTest::mouseClick(form.SpeedButton16, Qt::LeftButton);
    EXPECT_TRUE(fixture.MemoLines().empty());
    EXPECT_EQ(fixture.Host().ChatTargetHistory(), "");
}

TEST(MainWindow, AViewersMessageShowsOnlyWhenItsSenderIsTheTarget) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();
    auto a = fixture.OpenStream("chat", "127.0.6.1");
    auto b = fixture.OpenStream("chat", "127.0.6.2");
    ASSERT_TRUE(ServeUntil([&] { return fixture.Rows().size() == 2 && fixture.SelectedRow() == 0; }));

    // Messages are sent URL-encoded with + for a space, and the memo shows them decoded, as "from
    // a". b's message goes first, yet only a's may reach the memo, because a is the target.
    fixture.SendMessage("from+b", "127.0.6.2");
    fixture.SendMessage("from+a", "127.0.6.1");
    ASSERT_TRUE(ServeUntil([&] { return !fixture.MemoLines().empty(); }));
    const auto lines = fixture.MemoLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("from a"), std::string::npos) << lines[0];
    // Each sender gets its own echo.
    EXPECT_TRUE(ServeUntil([&] {
        b->Poll();
        return ChatTexts(b->Received()).size() == 1;
    }));
    // b still gets its own line echoed on its stream, even though it is not the target.
    EXPECT_NE(ChatTexts(b->Received())[0].find("from b"), std::string::npos);

    // Bytes that are not UTF-8 are shown as windows-1251.
    fixture.SendMessage("%cf%f0%e8%e2%e5%f2", "127.0.6.1");
    // The percent-encoded bytes arrive as the memo's second line.
    ASSERT_TRUE(ServeUntil([&] { return fixture.MemoLines().size() == 2; }));
    EXPECT_NE(fixture.MemoLines()[1].find("Привет"), std::string::npos) << fixture.MemoLines()[1];
    (void)form;
}

TEST(MainWindow, ChatStreamsReportThePresenceTheCheckBoxSets) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();
    auto viewer = fixture.OpenStream("chat", "127.0.7.1");
    // Collects the payloads of status packets, oldest first.
    auto statuses = [&] {
        viewer->Poll();
        std::vector<std::string> s;
        for (const Packet& p : StreamPackets(viewer->Received())) {
            if (p.kind == pkStatus) {
                s.push_back(p.payload);
            }
        }
        return s;
    };
    ASSERT_TRUE(ServeUntil([&] { return !statuses().empty(); }));
    // The check box starts checked, so the latest status is online.
    EXPECT_EQ(statuses().back(), "~online");

    QTest::mouseClick(form.CheckBoxOnline, Qt::LeftButton);
    ASSERT_FALSE(form.CheckBoxOnline->isChecked());
    // Counting before the wait lets it catch a new status rather than one already received.
    const std::size_t before = statuses().size();
    ASSERT_TRUE(ServeUntil([&] { return statuses().size() > before; }));
    EXPECT_EQ(statuses().back(), "~offline");
}

// ---------------------------------------------------------------------------
// Help and About

TEST(MainWindow, HelpOpensTheLanguagesDocumentAndAMissingOneNothing) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();
    std::vector<QUrl> opened;
    // The opener records URLs instead of launching a browser, so the test sees which file help
    // would open.
    form.SetUrlOpener([&](const QUrl& url) { opened.push_back(url); });

    // A program folder without guides of its own: the shipped one, beside the
    // executable.
    QTest::mouseClick(form.spSkinButton2, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(std::filesystem::path(opened[0].toLocalFile().toStdString()),
              ExecutableFolder() / "HELP" / "Halvora_Guide_en.html");

    // A language file that names guide.html, with that file under the program folder, makes help
    // pick the folder's own guide.
    std::filesystem::create_directories(fixture.Folder() / "Languages");
    std::filesystem::create_directories(fixture.Folder() / "HELP");
    std::ofstream(fixture.Folder() / "Languages" / "english.lng") << "[Language]\nHelpFile=guide.html\n";
    std::ofstream(fixture.Folder() / "HELP" / "guide.html") << "<html></html>\n";
    QTest::mouseClick(form.spSkinButton2, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(std::filesystem::path(opened[1].toLocalFile().toStdString()), fixture.Folder() / "HELP" / "guide.html");

    // Naming a guide that does not exist: help must open nothing and show a box that contains the
    // name.
    std::ofstream(fixture.Folder() / "Languages" / "english.lng") << "[Language]\nHelpFile=missing.html\n";
    QString told;
    OnNextModalDialog([&told](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            told = box->text();
            box->accept();
        }
    });
    QTest::mouseClick(form.spSkinButton2, Qt::LeftButton);
    EXPECT_EQ(opened.size(), 2u) << "a document that is not there opens nothing";
    EXPECT_TRUE(told.contains("missing.html")) << told.toStdString();
}

// The guide shows inside the program, in the selected language, whether or
// not the desktop has a browser that would open it.
class HelpWindow : public ::testing::TestWithParam<std::pair<const char*, const char*>> {};

TEST_P(HelpWindow, ShowsTheShippedGuideOfTheSelectedLanguage) {
    const auto [language, guide] = GetParam();
    WindowFixture fixture;
    // The language is set through SETTINGS/LanguageFileName in setup.ini, written before Open.
    SettingsFile(fixture.Folder() / "setup.ini").WriteString("SETTINGS", "LanguageFileName", language);
    TForm1& form = fixture.Open();
    QTest::mouseClick(form.spSkinButton2, Qt::LeftButton);
    // No URL opener is set here, and the guide is expected in a child window named HelpWindow.
    auto* window = form.findChild<QWidget*>("HelpWindow");
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    auto* browser = window->findChild<QTextBrowser*>("HelpBrowser");
    ASSERT_NE(browser, nullptr);
    // The browser shows the guide shipped beside the executable, chosen by language, not one from
    // the program folder.
    EXPECT_EQ(std::filesystem::path(browser->source().toLocalFile().toStdString()),
              ExecutableFolder() / "HELP" / guide);
    EXPECT_TRUE(browser->toPlainText().contains("Halvora")) << browser->toPlainText().left(200).toStdString();
    // A second press shows the same window again, not another one.
    QTest::mouseClick(form.spSkinButton2, Qt::LeftButton);
    // One browser after the second press shows that the same window was reused.
    EXPECT_EQ(form.findChildren<QTextBrowser*>("HelpBrowser").size(), 1);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, HelpWindow,
                         ::testing::Values(std::pair{"english.lng", "Halvora_Guide_en.html"},
                                           std::pair{"russian.lng", "Halvora_Guide_ru.html"}));

TEST(MainWindow, AboutShowsTheProductAndClosesWithOk) {
    WindowFixture fixture;
    TForm1& form = fixture.Open();
    // The box lives on the test's stack and is handed to the form, so the box that Button1 shows
    // is this one.
    TAboutBox about(&form);
    form.SetAboutBox(&about);
    QString shown;
    OnNextModalDialog([&](QWidget* dialog) {
        auto* box = dynamic_cast<TAboutBox*>(dialog);
        ASSERT_NE(box, nullptr);
        shown = box->ProductName->text();
        // OK closes the modal box, which lets the click above return.
        box->OKButton->click();
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_EQ(shown, "Halvora");
    // The box must be hidden once OK has closed it.
    EXPECT_FALSE(about.isVisible());
}

}  // namespace
}  // namespace halvora::window_test

#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include "app/BroadcastHost.h"
#include "app/QtMainThread.h"
#include "tests/spine/SpineSupport.h"
#include "tests/support/CodecTestEnvironment.h"

namespace halvora::dialogs_test {

using namespace std::chrono_literals;

// Runs act on the next modal widget of type W once it is shown, from inside
// its own event loop (the exec() the click under test started). Gives up after
// a generous time so that a test that never opens one does not hang.
template <class W>
void WhenModal(std::function<void(W*)> act) {
    auto* timer = new QTimer(qApp);
    auto started = std::chrono::steady_clock::now();
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act, started] {
        auto* w = qobject_cast<W*>(QApplication::activeModalWidget());
        if (w != nullptr && w->isVisible()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        } else if (std::chrono::steady_clock::now() - started > 30s) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

// The ways an operator closes the Recorder or the File sender: its OK and
// Cancel buttons, the Escape key, the title bar's close box.
enum class CloseBy { Ok, Cancel, Escape, TitleBar };
void PrintTo(CloseBy c, std::ostream* os);
void CloseDialog(QWidget* dialog, CloseBy how);
inline const auto kEveryWayToClose =
    ::testing::Values(CloseBy::Ok, CloseBy::Cancel, CloseBy::Escape, CloseBy::TitleBar);

// A running broadcast under the Qt main thread, in a fresh program folder and
// registry (fennick's values, a port of its own), with no camera and the test
// tone unless the test says otherwise.
class DialogsFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    virtual HostOptions Options();

    // Processes Qt's events (and so the handed-over calls and the timers).
    void Pump(std::chrono::milliseconds d);
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    spine::Pump pump = [this](std::chrono::milliseconds d) { Pump(d); };

    std::filesystem::path Home() const;
    std::filesystem::path Dir() const { return env.Root(); }

    test::CodecTestEnvironment env;
    std::unique_ptr<QtMainThread> main_thread;
    std::unique_ptr<BroadcastHost> host;
};

}  // namespace halvora::dialogs_test

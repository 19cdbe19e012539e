/*
 * Checks two lifetime rules of TServerSocket directly, without LiveServer. Close() returns only
 * after every connection thread's object is destroyed and the thread itself has exited. The
 * refused-connection callback runs without the socket's lock held. Slow destructors and a probe
 * thread turn a break of either rule into a flag the test can see.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/TServerSocket.h"
#include "tests/spine/SpineSupport.h"

namespace halvora::spine {
namespace {

using namespace std::chrono_literals;

// Set by the slow destructors below and cleared at the start of the test that reads them.
std::atomic<bool> g_object_destroyed{false};
std::atomic<bool> g_thread_exited{false};

// Finishes slowly at both ends of a connection thread: its object's destructor
// and the thread's own exit (a thread-local's destructor runs there).
struct SlowThreadExit {
    // Runs as the connection thread exits, since it backs a thread-local; the sleep widens the
    // window in which Close() could return too early.
    ~SlowThreadExit() {
        std::this_thread::sleep_for(300ms);
        g_thread_exited = true;
    }
};

class SlowToEnd : public TServerClientThread {
public:
    using TServerClientThread::TServerClientThread;
    // The sleep delays the flag, so it is set only if Close() waits for the object's destruction
    // to finish.
    ~SlowToEnd() override {
        std::this_thread::sleep_for(300ms);
        g_object_destroyed = true;
    }

protected:
    // The thread-local is created on first use inside the connection thread, tying its destructor
    // to that thread's exit. The loop then idles until the thread is told to terminate.
    void ClientExecute() override {
        thread_local SlowThreadExit on_exit;
        (void)&on_exit;
        while (!Terminated())
            std::this_thread::sleep_for(1ms);
    }
};

TEST(ServerSocketLifetime, NoConnectionThreadOrItsObjectOutlivesClose) {
    g_object_destroyed = false;
    g_thread_exited = false;
    // Port 0 asks for any free port; BoundPort reports which one was taken.
    TServerSocket server([](std::unique_ptr<ClientSocket>& s) { return std::make_shared<SlowToEnd>(std::move(s)); },
                         nullptr);
    server.SetPort(0);
    server.Open();
    Client viewer(server.BoundPort());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Waits up to 10 s for the accepted connection to start its thread.
    while (server.LiveThreads() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_EQ(server.LiveThreads(), 1);
    // Both flags must be set when Close() returns, which takes at least the two 300 ms sleeps.
    server.Close();
    EXPECT_TRUE(g_object_destroyed) << "the connection's object was still being destroyed after Close()";
    EXPECT_TRUE(g_thread_exited) << "the connection thread was still exiting after Close()";
}

class Idle : public TServerClientThread {
public:
    using TServerClientThread::TServerClientThread;

protected:
    // Does nothing and returns at once; with no threads allowed it is never meant to run.
    void ClientExecute() override {}
};

TEST(ServerSocketLifetime, TheRefusalCallbackRunsWithoutTheSocketsLock) {
    std::atomic<int> refusals{0};
    std::atomic<bool> lock_held{false};
    std::vector<std::future<int>> probes;
    TServerSocket* socket = nullptr;
    TServerSocket server([](std::unique_ptr<ClientSocket>& s) { return std::make_shared<Idle>(std::move(s)); },
                         [&](const std::string&) {
                             // Another thread asks the socket something that takes its
                             // lock; under the lock it could not answer until we return.
                             auto probe = std::async(std::launch::async, [&] { return socket->LiveThreads(); });
                             // If the probe cannot get the lock within 2 s, the callback is taken
                             // to be running under the socket's lock.
                             if (probe.wait_for(2s) != std::future_status::ready)
                                 lock_held = true;
                             // The futures are kept because destroying one from std::async waits
                             // for its task; keeping them moves that wait to the end of the test.
                             probes.push_back(std::move(probe));
                             ++refusals;
                         });
    socket = &server;
    server.SetMaxThreads(0);  // every connection is refused
    server.SetPort(0);
    server.Open();
    Client viewer(server.BoundPort());
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (refusals == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    // Closing before the checks ensures no further refusal callbacks run while the counts are
    // read.
    server.Close();
    ASSERT_GE(refusals.load(), 1);
    EXPECT_FALSE(lock_held) << "the refusal was reported while the socket's lock was held";
}

}  // namespace
}  // namespace halvora::spine

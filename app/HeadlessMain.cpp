#include "app/HeadlessMain.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <cstdio>
#include <string>
#include <vector>

#include "app/HeadlessDefaults.h"
#include "app/ProcessSetup.h"
#include "common/CLog.h"
#include "platform/capture/VideoDevices.h"
#include "platform/mainloop/MainLoop.h"
#include "platform/paths/ProgramFolder.h"
#include "platform/sound/WaveInput.h"

namespace halvora {
namespace {

// The IPv4 addresses a viewer can open, loopback last.
std::vector<std::string> ViewerAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) == 0) {
        for (ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
            if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) {
                continue;
            }
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
            if (std::string(text).rfind("127.", 0) != 0) {
                addresses.emplace_back(text);
            }
        }
        freeifaddrs(list);
    }
    addresses.emplace_back("127.0.0.1");
    return addresses;
}

// stand_ins: what stands in for a missing camera or microphone, said first.
void Announce(BroadcastHost& host, const std::string& stand_ins) {
    switch (host.State()) {
        case BroadcastHost::StartState::Started: {
            if (!stand_ins.empty()) {
                std::printf("%s\n", stand_ins.c_str());
            }
            const int port = host.ListeningPort();
            // The page at /watch plays in any current browser; "/" is the
            // Java applet's page, for viewers that still have Java.
            std::printf("Halvora is broadcasting. Share with viewers (any web browser):\n");
            for (const std::string& a : ViewerAddresses()) {
                if (port == 80) {
                    std::printf("  http://%s/watch\n", a.c_str());
                } else {
                    std::printf("  http://%s:%d/watch\n", a.c_str(), port);
                }
            }
            std::printf("The Java viewer's page is the same address without \"watch\".\n");
            if (!host.Server().Trusted().empty()) {
                std::string proxies;
                for (const std::string& address : host.Server().Trusted().Addresses()) {
                    proxies += (proxies.empty() ? "" : ", ") + address;
                }
                std::printf("Viewers' addresses are taken from X-Forwarded-For of: %s\n", proxies.c_str());
            }
            std::printf("Program folder: %s\nPress Ctrl+C to stop.\n", ProgramFolder().c_str());
            break;
        }
        case BroadcastHost::StartState::NoCodec:
            // Said by the start message.
            break;
        case BroadcastHost::StartState::Failed:
            if (host.StartMessage().empty()) {
                std::fprintf(stderr, "halvora: start-up failed and the server is not running; see %s\n",
                             CLog::Instance().Path().c_str());
            }
            break;
        case BroadcastHost::StartState::NotStarted:
            break;
    }
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace

int RunHeadless(const CommandLine& command_line) {
    PrepareProcess(command_line);

    std::string said;
    HostOptions options = HeadlessDefaults(command_line.host, !ListVideoSources().empty(),
                                           WaveInQueryFormat(kWaveMapper, WaveFormat::Capture()), said);
    // The publisher's state changes, as they happen (from its threads).
    options.publish_log = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };

    MainLoop loop;
    BroadcastHost host(loop, loop, options);
    int status = 0;
    {
        TerminationWatcher watcher([&] {
            host.BeginClose();
            loop.Post([&] {
                host.FormClose();
                loop.Quit();
            });
        });
        loop.Post([&] {
            host.FormShow();
            if (host.RecordRefused()) {
                // Asked to record and cannot: one line, and no broadcast that
                // would look as if it were recording.
                std::fprintf(stderr, "halvora: %s\n", host.StartMessage().Text().c_str());
                std::fflush(stderr);
                status = 1;
                host.FormClose();
                loop.Quit();
                return;
            }
            Announce(host, said);
            if (!host.StartMessage().empty()) {
                // Where the window shows a message box.
                std::fprintf(stderr, "halvora: %s\n", host.StartMessage().Text().c_str());
            }
            // Without a window nobody can mend the start-up and retry, so a
            // program that serves nothing ends, and says so in its status
            // (to the shell, a service manager or a script waiting for it).
            if (host.State() != BroadcastHost::StartState::Started) {
                status = 1;
                host.FormClose();
                loop.Quit();
            }
        });
        loop.Run();
    }
    return status;
}

}  // namespace halvora

/*
 * Builds and runs a private nginx with the RTMP module for the ingest tests. The constructor picks
 * two different free loopback ports and writes nginx.conf into the folder: an RTMP application
 * live with HLS in 2 s fragments and a 12 s playlist, an application locked that denies
 * publishing, and an HTTP server rooted at the folder, so /hls/… is served. Start launches nginx
 * in the foreground and reports success only once both ports accept. Stop ends it, and the pair
 * can be repeated with the same ports and configuration.
 */
#include "tests/publish/NginxRtmp.h"

#include <csignal>
#include <thread>

#include "tests/spine/SpineSupport.h"
#include "tests/support/FileBytes.h"

namespace halvora::publish_test {

using namespace std::chrono_literals;

NginxRtmp::NginxRtmp(std::filesystem::path folder) : folder_(std::move(folder)) {
    rtmp_port_ = spine::FreePort();
    // Nothing holds the first port between calls, so the loop retries until the HTTP port differs
    // from the RTMP port.
    do {
        http_port_ = spine::FreePort();
    } while (http_port_ == rtmp_port_);
    // All of nginx's temp paths point into this folder, so it writes nothing outside it.
    std::filesystem::create_directories(folder_ / "temp");
    std::filesystem::create_directories(HlsFolder());
    const std::string f = folder_.string();
    // With daemon off and master_process off, nginx stays this very child process, so Signal and
    // Wait reach it directly.
    test::WriteFileBytes(folder_ / "nginx.conf",
                         "load_module /usr/lib/nginx/modules/ngx_rtmp_module.so;\n"
                         "daemon off;\nmaster_process off;\n"
                         "pid " +
                             f + "/nginx.pid;\nerror_log " + f +
                             "/error.log info;\n"
                             "events {}\n"
                             "rtmp {\n  server {\n    listen 127.0.0.1:" +
                             std::to_string(rtmp_port_) +
                             ";\n"
                             "    application live { live on; hls on; hls_path " +
                             f +
                             "/hls; hls_fragment 2s;"
                             " hls_playlist_length 12s; }\n"
                             "    application locked { live on; deny publish all; }\n  }\n}\n"
                             "http {\n  access_log off;\n"
                             "  client_body_temp_path " +
                             f + "/temp; proxy_temp_path " + f +
                             "/temp;\n"
                             "  fastcgi_temp_path " +
                             f + "/temp; uwsgi_temp_path " + f + "/temp; scgi_temp_path " + f +
                             "/temp;\n"
                             "  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }\n"
                             "  server { listen 127.0.0.1:" +
                             std::to_string(http_port_) + "; root " + f + "; }\n}\n");
}

NginxRtmp::~NginxRtmp() { Stop(); }

bool NginxRtmp::Start() {
    process_ = std::make_unique<test::ChildProcess>(
        test::ChildCommand{
            "/usr/sbin/nginx",
            {"-c", (folder_ / "nginx.conf").string(), "-p", folder_.string(), "-e", (folder_ / "error.log").string()}},
        folder_);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        // Both ports must accept; if nginx exits early the wait stops at once instead of running
        // to the deadline.
        if (spine::PortAccepts(rtmp_port_) && spine::PortAccepts(http_port_)) {
            return true;
        }
        if (!process_->Running()) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // The reason joins nginx's stderr with its error log.
    problem_ = "nginx did not start: " + process_->Err() + test::ReadFileBytes(folder_ / "error.log");
    return false;
}

void NginxRtmp::Stop() {
    if (process_) {
        process_->Signal(SIGTERM);
        // SIGKILL is sent only if SIGTERM did not end nginx within 5 s; the reset lets a later
        // Start launch a new process.
        if (!process_->Wait(5s)) {
            process_->Signal(SIGKILL);
            process_->Wait(5s);
        }
        process_.reset();
    }
}

std::string NginxRtmp::Url(const std::string& application, const std::string& stream) const {
    return "rtmp://127.0.0.1:" + std::to_string(rtmp_port_) + "/" + application + "/" + stream;
}

}  // namespace halvora::publish_test

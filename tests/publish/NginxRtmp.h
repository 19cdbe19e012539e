#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "tests/support/ChildProcess.h"

namespace halvora::publish_test {

// Debian's nginx with its RTMP module, started by the test from a
// configuration of its own on free loopback ports: "live" takes any stream
// and writes its own HLS into HlsFolder(); "locked" refuses every publisher;
// HttpPort() serves the folder. Stop and Start again to take the ingest away
// and bring it back.
class NginxRtmp {
public:
    explicit NginxRtmp(std::filesystem::path folder);
    ~NginxRtmp();
    NginxRtmp(const NginxRtmp&) = delete;
    NginxRtmp& operator=(const NginxRtmp&) = delete;

    // False (the reason in Problem()) when nginx did not come up in 10 s.
    bool Start();
    void Stop();
    const std::string& Problem() const { return problem_; }

    int RtmpPort() const { return rtmp_port_; }
    int HttpPort() const { return http_port_; }
    std::string Url(const std::string& application, const std::string& stream) const;
    std::filesystem::path HlsFolder() const { return folder_ / "hls"; }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    int rtmp_port_ = 0;
    int http_port_ = 0;
    std::unique_ptr<test::ChildProcess> process_;
    std::string problem_;
};

}  // namespace halvora::publish_test

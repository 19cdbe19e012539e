#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "tests/spine/SpineSupport.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/CodecTestEnvironment.h"

namespace halvora::pump_test {

// The real program (HALVORA_PUMP_HALVORA, defined by the test target) on
// `port`: headless, the test pattern live and the test tone, in the codec
// environment `env` (fennick already run). Returns once the port accepts, the
// program ends, or 30 s pass; the caller checks which.
inline std::unique_ptr<test::ChildProcess> StartTestBroadcast(const test::CodecTestEnvironment& env, int port) {
    using namespace std::chrono_literals;
    auto program = std::make_unique<test::ChildProcess>(
        test::ChildCommand{HALVORA_PUMP_HALVORA,
                           {"--headless", "--home", (env.Root() / "home").string(), "--port", std::to_string(port),
                            "--test-pattern", "--camera", "0", "--test-tone"}},
        env.Root());
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!spine::PortAccepts(port) && program->Running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    return program;
}

}  // namespace halvora::pump_test

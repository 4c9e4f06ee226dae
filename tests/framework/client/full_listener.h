// A loopback listener whose queue of connections waiting to be accepted is
// full: the system drops further connection requests, so a connect to it waits
// for its own time limit, as one to a busy or unreachable host would. The
// object owns the listener and the connection that fills the queue.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/socket_ipvx.h"

namespace zorbel::testing {

class FullListener {
  public:
    FullListener() {
        // Room for one waiting connection (Linux keeps backlog + 1); the probe
        // that finds no room fails after a short wait of its own.
        constexpr int kBacklog = 0;
        constexpr int kMaxFill = 8;
        constexpr std::int32_t kProbeMs = 300;
        if (listener.Listen("127.0.0.1", port, kBacklog, false) != 0) return;
        zorbel::ConsoleCapture quiet(zorbel::ConsoleStream::kError);
        for (int i = 0; i < kMaxFill && !full; ++i) {
            auto queued = std::make_unique<RZSocketIPvx>();
            if (queued->Connect("127.0.0.1", static_cast<std::int32_t>(port), kProbeMs) != 0) {
                full = true;
            } else {
                waiting.push_back(std::move(queued));
            }
        }
    }
    FullListener(const FullListener&) = delete;
    FullListener& operator=(const FullListener&) = delete;

    bool Full() const { return full; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port) + "/"; }

  private:
    RZSocketIPvx listener;
    std::uint32_t port = 0;
    std::vector<std::unique_ptr<RZSocketIPvx>> waiting;
    bool full = false;
};

}  // namespace zorbel::testing

// The server jobs of the application: "interface" makes each descriptor's device,
// "bind" binds it (again every 5 s until it works) and opens the start page,
// "accept " takes connections and starts each one's jobs (connection_jobs.cpp).
#include <algorithm>
#include <chrono>
#include <thread>

#include "core/console.h"
#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "core/text.h"
#include "framework/server/application.h"
#include "framework/server/connection_jobs.h"
#include "framework/server/interface_device.h"
#include "framework/server/limits.h"
#include "framework/server/start_kontext.h"
#include "framework/server/worker_object.h"

using zorbel::JobDescription;

bool RZLyraxApplication::IsLoopbackHost(const std::string& host, std::int32_t port) {
    std::string name = host;
    std::string portText;
    if (name.starts_with('[')) {
        std::size_t close = name.find(']');
        if (close == std::string::npos) return false;
        portText = name.substr(close + 1);
        name.resize(close + 1);
        if (!portText.empty()) {
            if (portText[0] != ':') return false;
            portText.erase(0, 1);
        }
    } else if (std::size_t colon = name.rfind(':'); colon != std::string::npos) {
        portText = name.substr(colon + 1);
        name.resize(colon);
    }
    name = zorbel::AsciiLower(name);
    if (name != "127.0.0.1" && name != "localhost" && name != "[::1]") return false;
    return portText.empty() || portText == std::to_string(port);
}

void RZLyraxApplication::StartInterfaces() {
    // The jobs keep pointers to the descriptors: the vector is never resized.
    for (RZLyraxInterfaceDescriptor& descriptor : interfaces) {
        RZLyraxInterfaceDescriptor* target = &descriptor;
        scheduler.AddJob(
            [this, target](RZBrisolJobParametersAndResult* parameters) {
                InterfaceJob(target);
                return parameters;
            },
            nullptr, JobDescription("interface", 0, 1000));
    }
}

void RZLyraxApplication::Stop() { running.store(false); }

std::int32_t RZLyraxApplication::BoundPort(std::size_t index) {
    std::lock_guard<std::mutex> lock(deviceLock);
    if (index >= interfaces.size() || !interfaces[index].device) return 0;
    return interfaces[index].device->BoundPort();
}

void RZLyraxApplication::OpenDocument(std::string host, std::int32_t port, std::string protocol,
                                      RZLyraxInterfaceDevice*) {
    if (host.empty() && port == 0 && !interfaces.empty()) {
        host = interfaces.front().address;
        port = BoundPort(0);
    }
    const std::string address = protocol + "://" + host + ":" + std::to_string(port);
    bool opened = false;
    try {
        opened = documentOpener.OpenDocument(address, "text/html");
    } catch (...) {
        // No job to open the browser (memory ran out): the user is told the
        // address, as when no browser opens.
    }
    if (!opened) zorbel::Print("\nplease, open document at ", address, "\n\n");
}

void RZLyraxApplication::InterfaceJob(RZLyraxInterfaceDescriptor* descriptor) {
    try {
        {
            std::lock_guard<std::mutex> lock(deviceLock);
            if (descriptor->device) return;
        }
        std::shared_ptr<RZLyraxInterfaceDevice> device;
        if (descriptor->kind == RZ_PROTOCOL_HTTP) {
            device = std::make_shared<RZLyraxInterfaceDeviceHTTP>(descriptor->address,
                                                                  descriptor->port, this);
        } else if (auto maker = deviceMakers.find(descriptor->kind);
                   maker != deviceMakers.end() && maker->second) {
            // HTTPS in the TLS programs; without a maker a kind gets no device.
            device = maker->second(*descriptor, this);
        }
        if (!device) return;
        {
            std::lock_guard<std::mutex> lock(deviceLock);
            descriptor->device = device;
        }
        scheduler.AddJob(
            [this, device](RZBrisolJobParametersAndResult* parameters) {
                parameters->SetState(BindJob(device) ? 0 : 1);
                return parameters;
            },
            nullptr, JobDescription("bind", 1, kRZBindRetryMs));
    } catch (const std::exception& e) {
        // That interface is not served; the others are.
        zorbel::PrintError(zorbel::EscapeControlBytes(e.what()), "\n");
    } catch (...) {
        zorbel::PrintError("interface not started\n");
    }
}

bool RZLyraxApplication::BindJob(const std::shared_ptr<RZLyraxInterfaceDevice>& device) {
    try {
        // A device bound by an earlier run whose accept job could not be added
        // (memory ran out) gets it now.
        if (!device->IsBound()) device->Bind();
        if (!device->IsBound()) return false;
        scheduler.AddJob(
            [this, device](RZBrisolJobParametersAndResult* parameters) {
                AcceptJob(device);
                return parameters;
            },
            nullptr,
            JobDescription("accept " + std::to_string(reinterpret_cast<std::uintptr_t>(this)), 0, 0,
                           [this] { running.exchange(false); }));
        return true;
    } catch (...) {
        return false;
    }
}

void RZLyraxApplication::AcceptJob(const std::shared_ptr<RZLyraxInterfaceDevice>& device) {
    while (running.load() && !scheduler.IsStopping()) {
        try {
            const auto started = std::chrono::steady_clock::now();
            std::shared_ptr<RZStandardWorkerObjectHTTP> worker;
            try {
                worker = device->AcceptConnection(kRZAcceptWaitMs);
            } catch (...) {
                // Only that connection is lost (no descriptor left, no TLS session
                // for it, a peer gone before its address was read): the next one
                // is accepted as usual, after the pause below.
            }
            if (!worker) {
                // Back to the wait at once means accept failed (say, no descriptors
                // left): pause instead of spinning on the waiting connection.
                if (!scheduler.IsStopping() && std::chrono::steady_clock::now() - started <
                                                   std::chrono::milliseconds(kRZAcceptWaitMs / 2))
                    std::this_thread::sleep_for(std::chrono::milliseconds(kRZAcceptBackoffMs));
                continue;
            }
            acceptedConnections.fetch_add(1);
            if (OpenConnections() >= kRZMaxConnections && !MakeRoomForConnection()) {
                RZGlobalDebugLog().Write(kRZLogConnectionCap,
                                         "connection refused: too many open connections");
                continue;  // the worker goes, and with it the socket
            }
            worker->Buffer().StampActivity();
            DefaultContext();
            StartConnection(std::move(worker), device->BoundPort());
        } catch (...) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kRZAcceptBackoffMs));
        }
    }
}

std::ptrdiff_t zorbel::ChooseRoomMaker(const std::vector<RoomCandidate>& candidates) {
    std::ptrdiff_t chosen = -1;
    auto before = [](const RoomCandidate& a, const RoomCandidate& b) {
        if (a.lagging != b.lagging) return a.lagging;
        if (a.lagging) return a.lastProgressNs < b.lastProgressNs;
        if (a.queueLength != b.queueLength) return a.queueLength > b.queueLength;
        return a.queuedNs < b.queuedNs;
    };
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const RoomCandidate& candidate = candidates[i];
        if (!candidate.lagging && candidate.queueLength == 0) continue;
        if (chosen < 0 || before(candidate, candidates[static_cast<std::size_t>(chosen)]))
            chosen = static_cast<std::ptrdiff_t>(i);
    }
    return chosen;
}

// Whoever holds every connection would otherwise lock every other local process
// out: by idle connections, handshakes begun and never finished, heads and
// bodies trickled a byte at a time, requests queued on pages of its own. A
// connection the server has ended goes first; then the one making the least
// progress, whatever its age; then, from the page with the most queued
// requests, the request that has waited longest is put off (503, come back in a
// second) and its connection ends with that answer. One whose request is being
// handled or whose answer goes out at a fair pace, or that was accepted a
// moment ago, stays.
bool RZLyraxApplication::MakeRoomForConnection() {
    // A connection the server has ended, whose client still sends, goes first.
    if (closingSockets.CloseOldest()) {
        RZGlobalDebugLog().Write(kRZLogConnectionCap,
                                 "too many open connections: a closing one closed");
        return true;
    }
    const std::int64_t now = RZDeadline::NowNanoseconds();
    std::vector<std::shared_ptr<RZStandardWorkerObjectHTTP>> workers;
    std::vector<std::shared_ptr<RZHTMLStartKontext>> queues;
    std::vector<zorbel::RoomCandidate> candidates;
    {
        std::lock_guard<std::mutex> lock(connectionLock);
        for (auto it = connections.begin(); it != connections.end();) {
            std::shared_ptr<RZStandardWorkerObjectHTTP> worker = it->lock();
            if (!worker) {
                it = connections.erase(it);
                continue;
            }
            ++it;
            zorbel::RoomCandidate candidate;
            std::shared_ptr<RZHTMLStartKontext> queue;
            candidate.lagging = worker->MayMakeRoom(now, candidate.lastProgressNs);
            if (!candidate.lagging && worker->WaitsInQueue(queue, candidate.queuedNs))
                candidate.queueLength = queue->Waiting();
            if (!candidate.lagging && candidate.queueLength == 0) continue;
            workers.push_back(std::move(worker));
            queues.push_back(std::move(queue));
            candidates.push_back(candidate);
        }
    }
    const std::ptrdiff_t chosen = zorbel::ChooseRoomMaker(candidates);
    if (chosen < 0) return false;
    const std::size_t at = static_cast<std::size_t>(chosen);
    if (candidates[at].lagging) {
        RZGlobalDebugLog().Write(kRZLogConnectionCap,
                                 "too many open connections: the one making least progress closed");
        workers[at]->Disconnect();
        return true;
    }
    if (!queues[at]->PutOff(workers[at]->Exchange().get())) return false;
    RZGlobalDebugLog().Write(kRZLogConnectionCap,
                             "too many open connections: a queued request put off");
    return true;
}

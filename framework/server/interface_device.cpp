#include "framework/server/interface_device.h"

#include "core/console.h"
#include "core/debug_log.h"
#include "core/platform/net.h"
#include "framework/net/limits.h"
#include "framework/server/application.h"

std::shared_ptr<RZStandardWorkerObjectHTTP> RZLyraxInterfaceDevice::AcceptConnection(std::int32_t) {
    return nullptr;
}

// ------------------------------------------------------------------ plain HTTP

RZLyraxInterfaceDeviceHTTP::RZLyraxInterfaceDeviceHTTP(std::string address_, std::int32_t port_,
                                                       RZLyraxApplication* application_)
    : RZLyraxInterfaceDevice(application_),
      listener(std::make_unique<RZSocketIPvx>()),
      port(port_),
      address(std::move(address_)) {}

RZLyraxInterfaceDeviceHTTP::~RZLyraxInterfaceDeviceHTTP() = default;

void RZLyraxInterfaceDeviceHTTP::Bind() {
    if (bound.load()) return;
    std::uint32_t chosen = static_cast<std::uint32_t>(std::max<std::int32_t>(port.load(), 0));
    // The bind job tries again every few seconds: the user hears once that the
    // port is taken, and once that it was bound after all.
    if (listener->Listen(address, chosen, kRZListenBacklog, false) != 0 ||
        !listener->IsListening()) {
        if (!bindFailing.exchange(true))
            zorbel::PrintError("Could not bind ", address, ":", port.load(), "\n");
        return;
    }
    port.store(static_cast<std::int32_t>(chosen));
    if (bindFailing.exchange(false)) zorbel::PrintError("Bound ", address, ":", port.load(), "\n");
    RZGlobalDebugLog().Write(kRZLogServerEvents, "socket bound");
    bound.store(1);
    if (!application) return;
    try {
        application->OpenDocument(address, port.load(), protocol, this);
    } catch (...) {
        // No memory for the address line: the device serves all the same.
    }
}

std::unique_ptr<RZStandardIOBuffer> RZLyraxInterfaceDeviceHTTP::MakeIOBuffer(
    std::unique_ptr<RZSocketIPvx> socket) {
    return std::make_unique<RZStandardIOBufferTCPIP>(kRZConnectionInputStep,
                                                     kRZConnectionOutputStep, std::move(socket));
}

std::shared_ptr<RZStandardWorkerObjectHTTP> RZLyraxInterfaceDeviceHTTP::AcceptConnection(
    std::int32_t waitMs) {
    if (!pendingSocket) pendingSocket = std::make_unique<RZSocketIPvx>();
    // The program's stop ends the wait at once.
    zorbel::StopSignal* stop =
        application != nullptr ? application->GetScheduler()->ShutdownSignal().get() : nullptr;
    if (listener->Accept(*pendingSocket, waitMs, stop) < 0) return nullptr;
    std::unique_ptr<RZSocketIPvx> socket = std::move(pendingSocket);
    // Answers go out as soon as they are written: a kept-alive client would
    // otherwise wait for its own delayed acknowledgement before the next one
    // (the head still leaves with the first body bytes, see NetSendMore). A
    // socket without it is only slower.
    zorbel::NetSetNoDelay(socket->Handle());
    std::map<std::string, std::string> peer{{"type", "socket"},
                                            {"host", socket->PeerHost()},
                                            {"port", socket->PeerPort()},
                                            {"protocol", protocol}};
    try {
        return std::make_shared<RZStandardWorkerObjectHTTP>(MakeIOBuffer(std::move(socket)),
                                                            std::move(peer));
    } catch (const std::exception& e) {
        // The socket went with the failed buffer and is closed; accepting goes on.
        RZGlobalDebugLog().Line(kRZLogServerEvents, "connection not taken: ", e.what());
        return nullptr;
    }
}

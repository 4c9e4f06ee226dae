// The application's listening interfaces: RZLyraxInterfaceDevice (base) and
// RZLyraxInterfaceDeviceHTTP (plain TCP); the TLS device builds on the plain one
// in framework/tls. A device owns its listener; each accepted connection becomes
// a worker shared by that connection's jobs.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/socket_ipvx.h"
#include "core/url.h"  // RZ_PROTOCOL_HTTP and RZ_PROTOCOL_HTTPS, the interface kinds
#include "framework/server/worker_object.h"

class RZLyraxApplication;

class RZLyraxInterfaceDevice {
  public:
    explicit RZLyraxInterfaceDevice(RZLyraxApplication* application_) : application(application_) {}
    virtual ~RZLyraxInterfaceDevice() = default;
    RZLyraxInterfaceDevice(const RZLyraxInterfaceDevice&) = delete;
    RZLyraxInterfaceDevice& operator=(const RZLyraxInterfaceDevice&) = delete;

    virtual std::int32_t IsBound() { return 0; }
    virtual void Bind() {}
    // A new connection's worker, or null when none came within the wait.
    virtual std::shared_ptr<RZStandardWorkerObjectHTTP> AcceptConnection(std::int32_t waitMs);
    // The port bound (0 before), and "http" or "https".
    virtual std::int32_t BoundPort() const { return 0; }
    virtual std::string Protocol() const { return std::string(); }

    RZLyraxApplication* application;  // not owned
};

class RZLyraxInterfaceDeviceHTTP : public RZLyraxInterfaceDevice {
  public:
    RZLyraxInterfaceDeviceHTTP(std::string address_, std::int32_t port_,
                               RZLyraxApplication* application_);
    ~RZLyraxInterfaceDeviceHTTP() override;

    std::int32_t IsBound() override { return bound.load(); }
    // Listens on the address and port (0: the system chooses); once bound, opens
    // the start page. The first of a run of failed tries says "Could not bind "
    // and the address and port on standard error; the try that then works says
    // "Bound " and the same.
    void Bind() override;
    std::shared_ptr<RZStandardWorkerObjectHTTP> AcceptConnection(std::int32_t waitMs) override;
    std::int32_t BoundPort() const override { return port.load(); }
    std::string Protocol() const override { return protocol; }
    const std::string& Address() const { return address; }

  protected:
    // The IO buffer of an accepted socket; the TLS device wraps it in TLS.
    virtual std::unique_ptr<RZStandardIOBuffer> MakeIOBuffer(std::unique_ptr<RZSocketIPvx> socket);

    std::unique_ptr<RZSocketIPvx> listener;
    std::atomic<std::int32_t> port;
    std::string address;
    std::atomic<std::int32_t> bound{0};
    std::atomic<bool> bindFailing{false};  // the last try failed
    std::string protocol = "http";
    // Only the accept job uses it.
    std::unique_ptr<RZSocketIPvx> pendingSocket;
};

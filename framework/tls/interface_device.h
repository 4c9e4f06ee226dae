// RZLyraxInterfaceDeviceHTTPS2, the HTTPS interface: the plain device whose
// accepted connections speak TLS (OpenSSL 3). The device owns its TLS context,
// which its connections share read-only. Only the TLS programs link it; they hand
// the application zorbel::MakeHttpsDevice for the interfaces of kind
// RZ_PROTOCOL_HTTPS.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "framework/server/application.h"
#include "framework/server/interface_device.h"

typedef struct ssl_ctx_st SSL_CTX;

class RZLyraxInterfaceDeviceHTTPS2 : public RZLyraxInterfaceDeviceHTTP {
  public:
    // Loads "cacertificate" and "privatekey" (PEM files) from the options; throws
    // RZException_SSL "can't find ca certificate and/or private key", "problem
    // with SSL method initialization" or "problem with SSL key pair".
    RZLyraxInterfaceDeviceHTTPS2(std::string address_, std::int32_t port_,
                                 std::map<std::string, std::string> options,
                                 RZLyraxApplication* application_);
    ~RZLyraxInterfaceDeviceHTTPS2() override;

  protected:
    std::unique_ptr<RZStandardIOBuffer> MakeIOBuffer(std::unique_ptr<RZSocketIPvx> socket) override;

  private:
    // Frees a context that failed to load, and the errors OpenSSL queued for it.
    void DropContext();

    SSL_CTX* context = nullptr;
    std::string certificateFile;
    std::string keyFile;
};

namespace zorbel {
// The device of an HTTPS interface, made from its descriptor's address, port and
// options; throws as the constructor does.
std::shared_ptr<RZLyraxInterfaceDevice> MakeHttpsDevice(
    const RZLyraxInterfaceDescriptor& descriptor, RZLyraxApplication* application);
}  // namespace zorbel

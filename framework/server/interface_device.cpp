#include "framework/server/interface_device.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/console.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "framework/limits.h"
#include "framework/server/application.h"
#include "framework/server/io_buffer_tls.h"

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
    if (listener->Listen(address, chosen, kRZListenBacklog) != 0 || !listener->IsListening()) {
        zorbel::PrintError("Could not bind ", address, ":", port.load(), "\n");
        return;
    }
    port.store(static_cast<std::int32_t>(chosen));
    RZGlobalDebugLog().Write(1, "socket bound");
    bound.store(1);
    if (application) application->OpenDocument(address, port.load(), protocol, this);
}

std::unique_ptr<RZStandardIOBuffer> RZLyraxInterfaceDeviceHTTP::MakeIOBuffer(
    std::unique_ptr<RZSocketIPvx> socket) {
    return std::make_unique<RZStandardIOBufferTCPIP>(kRZConnectionInputStep,
                                                     kRZConnectionOutputStep, std::move(socket));
}

std::shared_ptr<RZStandardWorkerObjectHTTP> RZLyraxInterfaceDeviceHTTP::AcceptConnection(
    std::int32_t waitMs) {
    if (!pendingSocket) pendingSocket = std::make_unique<RZSocketIPvx>();
    if (listener->Accept(*pendingSocket, waitMs) < 0) return nullptr;
    std::unique_ptr<RZSocketIPvx> socket = std::move(pendingSocket);
    std::map<std::string, std::string> peer{{"type", "socket"},
                                            {"host", socket->PeerHost()},
                                            {"port", socket->PeerPort()},
                                            {"protocol", protocol}};
    try {
        return std::make_shared<RZStandardWorkerObjectHTTP>(MakeIOBuffer(std::move(socket)),
                                                            std::move(peer));
    } catch (const std::exception& e) {
        // The socket went with the failed buffer and is closed; accepting goes on.
        RZGlobalDebugLog().Line(1, "connection not taken: ", e.what());
        return nullptr;
    }
}

// ------------------------------------------------------------------ TLS

RZLyraxInterfaceDeviceHTTPS2::RZLyraxInterfaceDeviceHTTPS2(
    std::string address_, std::int32_t port_, std::map<std::string, std::string> options,
    RZLyraxApplication* application_)
    : RZLyraxInterfaceDeviceHTTP(std::move(address_), port_, application_) {
    protocol = "https";
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    auto certificate = options.find("cacertificate");
    auto key = options.find("privatekey");
    if (certificate == options.end() || key == options.end())
        throw RZException_SSL("can't find ca certificate and/or private key");
    certificateFile = certificate->second;
    keyFile = key->second;
    context = SSL_CTX_new(TLS_server_method());
    if (!context) throw RZException_SSL("problem with SSL method initialization");
    // RFC 8996 retires TLS 1.0 and 1.1.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        SSL_CTX_free(context);
        context = nullptr;
        ERR_clear_error();
        throw RZException_SSL("problem with SSL key pair");
    }
}

RZLyraxInterfaceDeviceHTTPS2::~RZLyraxInterfaceDeviceHTTPS2() {
    if (context) SSL_CTX_free(context);
}

std::unique_ptr<RZStandardIOBuffer> RZLyraxInterfaceDeviceHTTPS2::MakeIOBuffer(
    std::unique_ptr<RZSocketIPvx> socket) {
    return std::make_unique<RZStandardIOBufferTCPIP_SSL2>(
        kRZConnectionInputStep, kRZConnectionOutputStep, std::move(socket), context);
}

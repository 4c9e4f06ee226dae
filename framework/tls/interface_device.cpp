#include "framework/tls/interface_device.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/exception.h"
#include "framework/net/limits.h"
#include "framework/tls/io_buffer.h"

namespace {

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

}  // namespace

RZLyraxInterfaceDeviceHTTPS2::RZLyraxInterfaceDeviceHTTPS2(
    std::string address_, std::int32_t port_, std::map<std::string, std::string> options,
    RZLyraxApplication* application_)
    : RZLyraxInterfaceDeviceHTTP(std::move(address_), port_, application_) {
    protocol = "https";
    // Connection jobs end on threads of their own, which may still be ending as
    // the program exits: OpenSSL's clean-up at exit would free what they still
    // hold (each thread's error state), so the system takes it back instead.
    OPENSSL_init_ssl(
        OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ATEXIT,
        nullptr);
    auto certificate = options.find("cacertificate");
    auto key = options.find("privatekey");
    if (certificate == options.end() || key == options.end())
        throw RZException_SSL("can't find ca certificate and/or private key");
    certificateFile = certificate->second;
    keyFile = key->second;
    context = SSL_CTX_new(TLS_server_method());
    if (!context) throw RZException_SSL("problem with SSL method initialization");
    // RFC 8996 retires TLS 1.0 and 1.1. On TLS 1.2 only ephemeral key exchange
    // with an AEAD cipher (RFC 9325, section 4.2): a recorded session stays
    // secret when the key leaks later, and no CBC with SHA-1 is left. TLS 1.3
    // keeps OpenSSL's own suites, which all are of that kind.
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1) {
        DropContext();
        throw RZException_SSL("problem with SSL method initialization");
    }
    if (SSL_CTX_use_certificate_chain_file(context, certificateFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(context, keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        DropContext();
        throw RZException_SSL("problem with SSL key pair");
    }
}

RZLyraxInterfaceDeviceHTTPS2::~RZLyraxInterfaceDeviceHTTPS2() {
    if (context) SSL_CTX_free(context);
}

void RZLyraxInterfaceDeviceHTTPS2::DropContext() {
    SSL_CTX_free(context);
    context = nullptr;
    ERR_clear_error();
}

std::unique_ptr<RZStandardIOBuffer> RZLyraxInterfaceDeviceHTTPS2::MakeIOBuffer(
    std::unique_ptr<RZSocketIPvx> socket) {
    return std::make_unique<RZStandardIOBufferTCPIP_SSL2>(
        kRZConnectionInputStep, kRZConnectionOutputStep, std::move(socket), context);
}

std::shared_ptr<RZLyraxInterfaceDevice> zorbel::MakeHttpsDevice(
    const RZLyraxInterfaceDescriptor& descriptor, RZLyraxApplication* application) {
    return std::make_shared<RZLyraxInterfaceDeviceHTTPS2>(descriptor.address, descriptor.port,
                                                          descriptor.options, application);
}

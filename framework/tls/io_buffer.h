// RZStandardIOBufferTCPIP_SSL2: a connection's IO buffer speaking TLS (OpenSSL 3)
// on its socket. The handshake runs step by step inside the connection's reading
// job on a non-blocking socket and must finish within kRZTLSHandshakeLimitMs;
// every SSL call of the connection is made under one lock. The TLS context
// belongs to the device and is shared read-only by its connections.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "framework/net/io_buffer.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class RZStandardIOBufferTCPIP_SSL2 : public RZStandardIOBufferTCPIP {
  public:
    // Throws RZException "Error getting SSL context" when no TLS connection can be
    // made on the context.
    RZStandardIOBufferTCPIP_SSL2(std::uint64_t inputStep, std::uint64_t outputStep,
                                 std::unique_ptr<RZSocketIPvx> socket, SSL_CTX* context);
    ~RZStandardIOBufferTCPIP_SSL2() override;

    // As the plain poll; a handshake still unfinished at its limit throws
    // RZException "TLS handshake not complete in time".
    bool PollRead() override;
    // A handshake step while the handshake runs (kPending until it is done), then
    // application bytes; a failed handshake or a closed session is kClosed.
    zorbel::ReceiveStatus Receive(char* into, std::uint64_t capacity,
                                  std::uint64_t& received) override;
    bool HandshakeDone();
    // A file's bytes are encrypted into records: they go through the queue.
    bool SendsFiles() const override { return false; }

  protected:
    void Transmit(const char* bytes, std::uint64_t length, std::uint64_t& sent) override;
    // Bytes OpenSSL has already decrypted are read before waiting on the socket.
    bool HasBufferedInput() override;
    // The close_notify alert (RFC 8446, section 6.1) goes before the TCP end.
    void SayClosing() override;

  private:
    std::mutex sslLock;  // every SSL_* call of this connection
    SSL* ssl = nullptr;
    bool handshakeDone = false;  // guarded by sslLock
    // The last read wanted more bytes than OpenSSL holds (guarded by sslLock).
    bool recordIncomplete = false;
    std::int64_t handshakeDeadlineNs;
};

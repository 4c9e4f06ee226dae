#include "framework/tls/io_buffer.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/deadline.h"
#include "core/exception.h"
#include "core/platform/net.h"
#include "framework/tls/limits.h"

RZStandardIOBufferTCPIP_SSL2::RZStandardIOBufferTCPIP_SSL2(std::uint64_t inputStep,
                                                           std::uint64_t outputStep,
                                                           std::unique_ptr<RZSocketIPvx> socket_,
                                                           SSL_CTX* context)
    : RZStandardIOBufferTCPIP(inputStep, outputStep, std::move(socket_)),
      handshakeDeadlineNs(RZDeadline::NowNanoseconds() +
                          static_cast<std::int64_t>(kRZTLSHandshakeLimitMs) * 1000000) {
    ssl = context ? SSL_new(context) : nullptr;
    if (!ssl) throw RZException("Error getting SSL context");
    // Waits happen in the connection's jobs (poll with a bound), never inside OpenSSL.
    zorbel::NetSetNonBlocking(Socket().Handle(), true);
    SSL_set_fd(ssl, Socket().Handle());
    // The output queue may move between a write that wanted more room and its retry.
    SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // A record is read with one read of what the socket holds, not one for its
    // header and one for the rest; what comes beyond it waits inside OpenSSL,
    // where HasBufferedInput finds it.
    SSL_set_read_ahead(ssl, 1);
    // A client that ends its sending side with a bare FIN (no close_notify) still
    // reads the answers to what it sent: the end of input is then taken as a
    // close_notify, which leaves writing open, instead of a fatal error.
#ifdef SSL_OP_IGNORE_UNEXPECTED_EOF
    SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
#endif
    SSL_set_accept_state(ssl);
}

RZStandardIOBufferTCPIP_SSL2::~RZStandardIOBufferTCPIP_SSL2() {
    std::lock_guard<std::mutex> lock(sslLock);
    SSL_free(ssl);
}

bool RZStandardIOBufferTCPIP_SSL2::HandshakeDone() {
    std::lock_guard<std::mutex> lock(sslLock);
    return handshakeDone;
}

bool RZStandardIOBufferTCPIP_SSL2::PollRead() {
    if (!HandshakeDone() && RZDeadline::NowNanoseconds() > handshakeDeadlineNs)
        throw RZException("TLS handshake not complete in time");
    return RZStandardIOBufferTCPIP::PollRead();
}

zorbel::ReceiveStatus RZStandardIOBufferTCPIP_SSL2::Receive(char* into, std::uint64_t capacity,
                                                            std::uint64_t& received) {
    received = 0;
    std::lock_guard<std::mutex> lock(sslLock);
    ERR_clear_error();
    if (!handshakeDone) {
        int result = SSL_accept(ssl);
        if (result != 1) {
            int error = SSL_get_error(ssl, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE)
                return zorbel::ReceiveStatus::kPending;
            // A client that offers only older protocols, or speaks no TLS at all.
            return zorbel::ReceiveStatus::kClosed;
        }
        handshakeDone = true;
    }
    int result = SSL_read(ssl, into, static_cast<int>(std::min<std::uint64_t>(capacity, 1 << 30)));
    recordIncomplete = false;
    if (result > 0) {
        received = static_cast<std::uint64_t>(result);
        return zorbel::ReceiveStatus::kBytes;
    }
    int error = SSL_get_error(ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        recordIncomplete = true;
        return zorbel::ReceiveStatus::kPending;
    }
    return zorbel::ReceiveStatus::kClosed;
}

void RZStandardIOBufferTCPIP_SSL2::Transmit(const char* bytes, std::uint64_t length,
                                            std::uint64_t& sent) {
    sent = 0;
    std::lock_guard<std::mutex> lock(sslLock);
    if (!handshakeDone || length == 0) return;
    ERR_clear_error();
    // With partial writes one SSL_write sends one record (16 KB at most): write
    // record after record while the socket takes them, so that one flush moves
    // as much as a plain send would, instead of one record per poll.
    while (sent < length) {
        int result = SSL_write(ssl, bytes + sent,
                               static_cast<int>(std::min<std::uint64_t>(length - sent, 1 << 30)));
        // WANT_WRITE or an error: the rest stays queued; the flush's stall limit
        // ends a peer that never makes room.
        if (result <= 0) break;
        sent += static_cast<std::uint64_t>(result);
    }
}

void RZStandardIOBufferTCPIP_SSL2::SayClosing() {
    std::lock_guard<std::mutex> lock(sslLock);
    if (!handshakeDone) return;
    ERR_clear_error();
    // One try on the non-blocking socket: an alert that does not fit now is
    // not waited for.
    SSL_shutdown(ssl);
}

bool RZStandardIOBufferTCPIP_SSL2::HasBufferedInput() {
    std::lock_guard<std::mutex> lock(sslLock);
    // Not SSL_pending alone: with read-ahead, raw bytes of a whole next record may
    // wait undecrypted, and the socket shows nothing more. Once a read found them
    // to be only part of a record, the rest must come from the socket first.
    return handshakeDone &&
           (SSL_pending(ssl) > 0 || (!recordIncomplete && SSL_has_pending(ssl) == 1));
}

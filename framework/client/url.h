// RZURLClient: the framework's HTTP client (GET over plain HTTP) and file
// reader. The client owns one RZURLDescriptor per opened address; the caller
// steps a transfer with Read() until it reports the body complete or failed.
// A descriptor owns its connection (IO buffer and socket), its receive buffer
// and its file streams. One thread uses a client and its descriptors.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/byte_buffer.h"
#include "core/stop_signal.h"
#include "core/url.h"
#include "framework/net/io_buffer.h"

// Results of one step of a transfer.
using RZURLReadResult = std::int32_t;
inline constexpr RZURLReadResult RZ_URL_MORE = 1;        // went well; call again
inline constexpr RZURLReadResult RZ_URL_REDIRECTED = 2;  // switched target: discard the body
inline constexpr RZURLReadResult RZ_URL_PART = 3;        // a multipart part (length or bytes)
inline constexpr RZURLReadResult RZ_URL_DONE = 4;        // the body is complete
inline constexpr RZURLReadResult RZ_URL_ERROR = 5;       // failed, finished or nothing to do

class RZURLClient;

class RZURLDescriptor {
  public:
    // Bits of flags.
    static constexpr std::uint32_t kConnected = 1;
    static constexpr std::uint32_t kRequestSent = 2;
    static constexpr std::uint32_t kLengthBody = 4;
    static constexpr std::uint32_t kFinished = 8;
    static constexpr std::uint32_t kChunked = 16;
    static constexpr std::uint32_t kMultipart = 32;
    static constexpr std::uint32_t kModeMask = 62;

    // Parses the address; a non-empty user or password replaces the address's
    // own. A null client or an empty address throws "missing URL client or
    // descriptor ID"; a user or password with a control byte throws "wrong URL,
    // control character".
    RZURLDescriptor(RZURLClient* client, std::string_view address, std::int32_t direction,
                    std::string_view user, std::string_view password);
    ~RZURLDescriptor();
    RZURLDescriptor(const RZURLDescriptor&) = delete;
    RZURLDescriptor& operator=(const RZURLDescriptor&) = delete;

    // Opens the file or connects the socket; throws RZException.
    void Connect();
    // One step of the transfer, appending body bytes to out.
    RZURLReadResult Step(RZByteBuffer& out);
    // After a complete body: 4, or for a redirection status the switch to the
    // target (2); the fourth redirection throws "too much redirections".
    RZURLReadResult FollowRedirect();
    // The request and response heads logged since the last call. What one
    // descriptor logs in all is bounded (kRZURLLogBytes, of which part heads
    // kRZURLLogPartHeadBytes); the entry that would pass a bound is left out,
    // and so is everything after it, with "..." in their place.
    std::string TakeLog();

    const RZURL& Address() const { return address; }
    std::int32_t Status() const { return status; }
    std::uint32_t Flags() const { return flags; }
    std::int32_t Redirections() const { return redirections; }

  private:
    RZURLReadResult StepFile(RZByteBuffer& out);
    void SendRequest();
    // Sends what is queued, polls once, moves what came into the receive buffer;
    // true when the peer has closed the connection.
    bool Pump();
    // Whether the connection has input, or the stop is set, within waitMs.
    bool ReadableWithin(std::int32_t waitMs);
    RZURLReadResult ReadHead(RZByteBuffer& out);
    RZURLReadResult ReadLengthBody(RZByteBuffer& out);
    RZURLReadResult ReadChunks(RZByteBuffer& out);
    RZURLReadResult ReadParts(RZByteBuffer& out);
    RZURLReadResult PeerClosed();
    // Appends body bytes within the body cap; false (and finished) past it.
    bool Deliver(RZByteBuffer& out, const char* bytes, std::uint64_t length);
    // Connects to address within what is left of the client's deadline; throws
    // "Could not connect".
    void ConnectSocket();
    RZURLReadResult Fail();
    // Appends one entry to the log within its bounds (see TakeLog).
    void Log(std::string_view entry, bool partHead);

    RZURLClient* client;
    RZURL address;
    std::unique_ptr<RZByteBuffer> receive;
    std::unique_ptr<std::ifstream> inputFile;
    std::unique_ptr<std::ofstream> outputFile;
    std::unique_ptr<RZStandardIOBufferTCPIP> io;
    std::uint32_t flags = 0;
    std::uint64_t remaining = 0;
    std::uint64_t delivered = 0;  // body bytes of the current response
    std::string boundary;
    RZURL target;
    std::int32_t status = 0;
    std::int32_t redirections = 0;
    std::string log;
    std::uint64_t logged = 0;           // bytes of entries logged so far, taken or not
    std::uint64_t partHeadsLogged = 0;  // of which part heads
    bool logCut = false;                // an entry was left out: nothing more is logged
};

class RZURLClient {
  public:
    RZURLClient();
    ~RZURLClient();
    RZURLClient(const RZURLClient&) = delete;
    RZURLClient& operator=(const RZURLClient&) = delete;

    // Makes and connects a descriptor owned by this client. A direction other
    // than RZ_PROTOCOL_IN or RZ_PROTOCOL_OUT throws "direction must be
    // RZ_PROTOCOL_IN or RZ_PROTOCOL_OUT"; any other failure throws "can't create
    // data source descriptor".
    RZURLDescriptor* Open(std::string_view address, std::int32_t direction, std::string_view user,
                          std::string_view password);
    // One step of the descriptor's transfer; 5 for a descriptor not of this client.
    RZURLReadResult Read(RZURLDescriptor* descriptor, RZByteBuffer& out);
    // The descriptor's log since the last call; "" for one not of this client.
    std::string GetLog(RZURLDescriptor* descriptor);
    // Once the stop is set, a connect or name lookup under way ends at once and
    // every further step fails (5): the fetch of a program that quits ends
    // within one bounded wait.
    void SetStopSignal(std::shared_ptr<zorbel::StopSignal> stop_) { stop = std::move(stop_); }
    zorbel::StopSignal* Stop() const { return stop.get(); }
    // Every connect (the first, in Open, and each redirection's), name lookup
    // included, and every wait for input of this client's descriptors ends by
    // this time: one limit for a whole fetch, however a site spreads its delays.
    // Once it has passed, a step takes only what has already arrived (1 while
    // the body is not complete, 3 for a multipart stream) and a connect fails.
    // None by default.
    void SetDeadline(std::chrono::steady_clock::time_point when) { deadline = when; }
    // Milliseconds left before the deadline, rounded up, at most most; 0 once it
    // has passed.
    std::int32_t MillisecondsLeft(std::int32_t most) const;

  private:
    // Keyed by address, so a pointer from outside is looked up, never followed.
    std::map<const RZURLDescriptor*, std::unique_ptr<RZURLDescriptor>> descriptors;
    std::shared_ptr<zorbel::StopSignal> stop;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
};

// RZStandardIOBuffer: the two byte queues of one connection, each under its own
// mutex, with the connection's expiry, last activity and closed flag.
// RZStandardIOBufferTCPIP owns the connected socket: it polls the socket into the
// input queue and flushes the output queue into it. The worker (or the URL
// client) owns the IO buffer; the TLS form derives from the TCP form and replaces
// Receive and Transmit (or Flush).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "core/byte_buffer.h"
#include "core/platform/process.h"
#include "core/socket_ipvx.h"
#include "framework/net/limits.h"

namespace zorbel {

// What a flush achieved.
enum class FlushResult : std::int32_t {
    kEmpty = 0,    // the output queue is empty: every byte was sent
    kPending = 1,  // bytes remain queued (some may have gone); flush again
    kStalled = 2,  // no byte went for the stall limit: the connection is marked closed
    kFailed = 3,   // the connection failed (error or hang-up): it is marked closed
};

// What one receive found.
enum class ReceiveStatus : std::int32_t {
    kBytes = 0,    // received holds the count; 0 is an empty read (the peer may have closed)
    kPending = 1,  // no application byte yet, the connection is alive (a handshake step,
                   // a partial TLS record): not counted as an empty read
    kClosed = 2,   // the peer has ended the connection for certain
};

// Calendar time in seconds, the clock of expiry and last activity.
std::int64_t NowSeconds();

}  // namespace zorbel

class RZStandardIOBuffer {
  public:
    RZStandardIOBuffer(std::uint64_t inputStep, std::uint64_t outputStep);
    virtual ~RZStandardIOBuffer();
    RZStandardIOBuffer(const RZStandardIOBuffer&) = delete;
    RZStandardIOBuffer& operator=(const RZStandardIOBuffer&) = delete;

    // Waits (bounded) for input and appends it to the input queue; true when the
    // connection was readable. The base has no connection: false.
    virtual bool PollRead();
    // Sends what the output queue holds, as far as the connection takes it now.
    // The base has no connection and sends nothing.
    virtual zorbel::FlushResult Send();
    virtual bool IsClosed() const;
    // The peer has ended its sending side (FIN, or TLS close_notify): set before
    // PollRead raises it, so that a reader can still answer what it received.
    bool InputEnded() const { return inputEnded.load(); }
    // Sets the closed flag; returns whether it was set before.
    bool Close();
    // Closes and ends the connection at once for the peer and for a waiting
    // reader; the socket itself goes with the buffer.
    virtual void Disconnect() { Close(); }
    // Ends the sending side once everything queued has gone: the peer reads
    // the end after the last answer, while what it still sends can be read.
    virtual void EndOutput() {}
    // Closes and hands the connection's descriptor, its sending side ended, to
    // the caller, who closes it; -1 when there is none, or when the connection
    // was disconnected (it closes with the buffer). Only when nothing else uses
    // the buffer any more.
    virtual int TakeSocket() {
        Close();
        return -1;
    }

    // The queues. Whoever touches a queue holds its lock; the input lock and the
    // output lock are never held together.
    std::mutex& InputLock() { return inputLock; }
    RZByteBuffer& Input() { return input; }
    std::mutex& OutputLock() { return outputLock; }
    RZByteBuffer& Output() { return output; }

    // Appends to the output queue under its lock.
    void QueueOutput(const void* bytes, std::uint64_t length);
    void QueueOutput(std::string_view text) { QueueOutput(text.data(), text.size()); }
    // Appends what fill writes, up to length bytes, straight into the output
    // queue under its lock: fill (area, length) returns the count it wrote.
    // Returns that count.
    std::uint64_t QueueOutputFrom(std::uint64_t length,
                                  const std::function<std::uint64_t(char*, std::uint64_t)>& fill);
    // Whether a file can go out straight from its descriptor (QueueFile): over
    // plain TCP; a layer that turns the bytes into others (TLS) cannot.
    virtual bool SendsFiles() const { return false; }
    // Queues length bytes of the file from offset on behind what the output queue
    // holds; the buffer owns the descriptor until they have gone, or until it goes
    // itself. Only where SendsFiles(), and one file at a time: the caller queues
    // nothing more until FileQueued() is false. The file's bytes count in
    // OutputSize() while they wait, but take no room in the queue.
    void QueueFile(zorbel::UniqueFd file, std::int64_t offset, std::int64_t length);
    bool FileQueued();
    // Gives back what the queues hold beyond a few steps of room, each under its
    // own lock: their room stays while an answer goes out, and goes once the
    // connection waits for its next request.
    void GiveBackRoom();
    std::uint64_t OutputSize();
    std::uint64_t InputSize();
    // The same without waiting: false while a flush holds the queue.
    bool TryOutputSize(std::uint64_t& size);
    // Moves every byte of the input queue to the end of to, under the input lock;
    // returns the count.
    std::uint64_t TakeInput(RZByteBuffer& to);

    // Calendar seconds; past the expiry a poll that finds nothing ends the connection.
    std::int64_t Expiry() const { return expiry.load(); }
    void SetExpiry(std::int64_t seconds) { expiry.store(seconds); }
    std::int64_t LastActivity() const { return lastActivity.load(); }
    // Bytes came, or an answer was done: activity, and progress.
    void StampActivity();
    // Monotonic nanoseconds: when the buffer was made (the connection accepted),
    // and when a byte last came in or went out, or an answer was done.
    std::int64_t MadeNs() const { return madeNs; }
    std::int64_t ProgressNs() const { return progressNs.load(); }
    void StampProgress();

  protected:
    std::mutex inputLock;
    RZByteBuffer input;  // guarded by inputLock
    std::mutex outputLock;
    RZByteBuffer output;  // guarded by outputLock
    // The file queued behind the output queue's bytes (guarded by outputLock).
    zorbel::UniqueFd outputFile;
    std::int64_t outputFileOffset = 0;
    std::int64_t outputFileLeft = 0;
    // Bytes still to go, the queue's and the file's; under the output lock.
    std::uint64_t PendingLocked() const {
        return output.Size() + static_cast<std::uint64_t>(outputFileLeft);
    }
    // Read and written without the locks by the accept job, both connection jobs
    // and the stop callbacks.
    std::atomic<std::int64_t> expiry;
    std::atomic<std::int64_t> lastActivity;
    const std::int64_t madeNs;
    std::atomic<std::int64_t> progressNs;
    std::atomic<bool> closed{false};
    std::atomic<bool> inputEnded{false};
};

class RZStandardIOBufferTCPIP : public RZStandardIOBuffer {
  public:
    // Takes the connected socket; a null socket throws RZException "no client".
    RZStandardIOBufferTCPIP(std::uint64_t inputStep, std::uint64_t outputStep,
                            std::unique_ptr<RZSocketIPvx> socket);
    ~RZStandardIOBufferTCPIP() override;

    // Waits up to kRZPollReadWaitMs for the socket; readable: one Receive of at
    // most kRZReceiveAreaBytes into the input queue, true. A second empty read in
    // a row (the peer has closed) marks the input ended and throws "strange number
    // of bytes at poll"; not
    // readable past the expiry throws "socket timeout"; else false.
    bool PollRead() override;
    zorbel::FlushResult Send() override { return Flush(); }
    void Disconnect() override;
    void EndOutput() override;
    int TakeSocket() override;
    bool SendsFiles() const override { return true; }

    // One read of what is waiting (never a long wait); see ReceiveStatus.
    virtual zorbel::ReceiveStatus Receive(char* area, std::uint64_t capacity,
                                          std::uint64_t& received);
    // Under the output lock: sends what it can of the output queue and drops what
    // went; the rest stays queued for the next flush, which goes on where this
    // one stopped. A flush that follows one which sent everything sends at once;
    // otherwise, and when that send took nothing, it first waits up to
    // kRZSendWaitMs for room. A queue that has moved no byte for the stall limit
    // gives kStalled; a failed connection gives kFailed; both set the closed flag.
    virtual zorbel::FlushResult Flush();
    // Flushes until the queue is empty, the connection stalls or fails, or the
    // closed flag is set (then kPending). Bounded by the stall limit per byte moved.
    zorbel::FlushResult FlushAll();

    RZSocketIPvx& Socket() { return *socket; }
    // A poll that waits for input also wakes when the stop is set (and then
    // finds nothing); the stop must outlive the buffer.
    void WakeOn(zorbel::StopSignal* stop) { wake = stop; }
    // Consecutive empty reads (under the input lock).
    std::int64_t ZeroReads();
    // The stall limit (kRZFlushStallMs unless changed).
    void SetStallLimitMs(std::int64_t milliseconds) { stallLimitMs.store(milliseconds); }

  protected:
    // One send of bytes the socket takes now; sent gets the count. The TLS form
    // writes records here instead. Called under the output lock.
    virtual void Transmit(const char* bytes, std::uint64_t length, std::uint64_t& sent);
    // Whether input waits inside this object's own layer (decrypted TLS bytes),
    // so that a poll must read without waiting on the socket.
    virtual bool HasBufferedInput() { return false; }
    // What the connection's own layer sends before the sending side ends (the
    // TLS close_notify); called once, under the socket lock.
    virtual void SayClosing() {}

  private:
    // Waits up to kRZPollReadWaitMs for input; false on a time-out or a wake.
    bool WaitForInput();
    // Transmits what the output queue holds and drops what went, then, with the
    // queue empty, what it can of a queued file; when anything went, the progress
    // is stamped and the stall clock starts again. Whether anything went; false
    // too when the file failed or ended early, with fileFailed set. Called under
    // the output lock.
    bool SendQueued();
    // One sendfile of the queued file; false when it failed or ended early.
    bool SendFilePart(std::uint64_t& sent);
    // Ends the connection whose file could not be sent whole; kFailed.
    zorbel::FlushResult FileFailed();
    bool fileFailed = false;  // guarded by outputLock

    // Held to shut or hand over the descriptor, so that neither meets a
    // descriptor already handed on.
    std::mutex socketLock;
    bool outputEnded = false;   // guarded by socketLock
    bool disconnected = false;  // guarded by socketLock
    std::unique_ptr<RZSocketIPvx> socket;
    zorbel::StopSignal* wake = nullptr;
    std::int64_t zeroReads = 0;                    // guarded by inputLock
    std::array<char, kRZReceiveAreaBytes> area{};  // guarded by inputLock
    std::int64_t stuckSinceNs = 0;                 // guarded by outputLock; 0: moving
    std::atomic<std::int64_t> stallLimitMs{kRZFlushStallMs};
};

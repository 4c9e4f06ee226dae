/*
 * Queues one connection's input and output under two separate mutexes, with activity stamps and an
 * expiry. The base buffer moves no bytes: PollRead always reports nothing and Send only says
 * whether output waits. The TCP/IP buffer reads from its socket in PollRead, sends queued bytes
 * and then a queued file in Flush or FlushAll, and ends the connection through EndOutput,
 * Disconnect or TakeSocket under its socket lock. Expiry is measured in wall-clock seconds;
 * progress and stalls are measured in monotonic nanoseconds.
 */
#include "framework/net/io_buffer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "core/deadline.h"
#include "core/debug_log.h"
#include "core/exception.h"
#include "core/platform/net.h"

// Wall-clock seconds since the epoch. PollRead compares this against expiry, and lastActivity
// stores it.
std::int64_t zorbel::NowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A new buffer expires kRZConnectionFirstExpirySeconds (60) after it is made, and its progress
// stamp starts at the moment it was made.
RZStandardIOBuffer::RZStandardIOBuffer(std::uint64_t inputStep, std::uint64_t outputStep)
    : input(inputStep),
      output(outputStep),
      expiry(zorbel::NowSeconds() + kRZConnectionFirstExpirySeconds),
      lastActivity(zorbel::NowSeconds()),
      madeNs(RZDeadline::NowNanoseconds()),
      progressNs(madeNs) {}

// Stamps both clocks: the wall-clock activity time and the monotonic progress time.
void RZStandardIOBuffer::StampActivity() {
    lastActivity.store(zorbel::NowSeconds());
    StampProgress();
}

void RZStandardIOBuffer::StampProgress() { progressNs.store(RZDeadline::NowNanoseconds()); }

RZStandardIOBuffer::~RZStandardIOBuffer() = default;

bool RZStandardIOBuffer::PollRead() { return false; }

zorbel::FlushResult RZStandardIOBuffer::Send() {
    return OutputSize() == 0 ? zorbel::FlushResult::kEmpty : zorbel::FlushResult::kPending;
}

bool RZStandardIOBuffer::IsClosed() const { return closed.load(); }

// exchange makes the close happen once: the first caller gets false, and every later caller gets
// true.
bool RZStandardIOBuffer::Close() { return closed.exchange(true); }

void RZStandardIOBuffer::QueueOutput(const void* bytes, std::uint64_t length) {
    std::lock_guard<std::mutex> lock(outputLock);
    output.Append(bytes, length);
}

// fill writes into room reserved at the end of the output queue, and its count is clamped to
// length. For example, with length 100, a fill that reports 120 extends the queue by only 100.
std::uint64_t RZStandardIOBuffer::QueueOutputFrom(
    std::uint64_t length, const std::function<std::uint64_t(char*, std::uint64_t)>& fill) {
    std::lock_guard<std::mutex> lock(outputLock);
    const std::uint64_t wrote = std::min(fill(output.RoomAtEnd(length), length), length);
    output.Extend(wrote);
    return wrote;
}

// Replaces any file already queued. A length of zero or less stores 0 and releases the descriptor
// at once, so FileQueued reports false.
void RZStandardIOBuffer::QueueFile(zorbel::UniqueFd file, std::int64_t offset,
                                   std::int64_t length) {
    std::lock_guard<std::mutex> lock(outputLock);
    outputFile = std::move(file);
    outputFileOffset = offset;
    outputFileLeft = std::max<std::int64_t>(length, 0);
    if (outputFileLeft == 0) outputFile.Reset();
}

bool RZStandardIOBuffer::FileQueued() {
    std::lock_guard<std::mutex> lock(outputLock);
    return outputFileLeft > 0;
}

// Takes the input lock and then the output lock one after the other, never both together.
void RZStandardIOBuffer::GiveBackRoom() {
    {
        std::lock_guard<std::mutex> lock(inputLock);
        input.Trim();
    }
    std::lock_guard<std::mutex> lock(outputLock);
    output.Trim();
}

std::uint64_t RZStandardIOBuffer::OutputSize() {
    std::lock_guard<std::mutex> lock(outputLock);
    return PendingLocked();
}

std::uint64_t RZStandardIOBuffer::InputSize() {
    std::lock_guard<std::mutex> lock(inputLock);
    return input.Size();
}

// Does not wait: false while another thread holds the output lock, with size left unchanged.
bool RZStandardIOBuffer::TryOutputSize(std::uint64_t& size) {
    std::unique_lock<std::mutex> lock(outputLock, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    size = PendingLocked();
    return true;
}

// Moves every queued input byte into to and empties the queue; returns the count, 0 when nothing
// waits.
std::uint64_t RZStandardIOBuffer::TakeInput(RZByteBuffer& to) {
    std::lock_guard<std::mutex> lock(inputLock);
    std::uint64_t n = input.Size();
    to.Append(input.Data(), n);
    input.Consume(n);
    return n;
}

// A null socket throws "no client". The send time-out is set only on a valid handle.
RZStandardIOBufferTCPIP::RZStandardIOBufferTCPIP(std::uint64_t inputStep, std::uint64_t outputStep,
                                                 std::unique_ptr<RZSocketIPvx> socket_)
    : RZStandardIOBuffer(inputStep, outputStep), socket(std::move(socket_)) {
    if (!socket) throw RZException("no client");
    // A peer that stops reading must not hold a flush for longer than one wait.
    if (socket->Handle() >= 0) zorbel::NetSetSendTimeout(socket->Handle(), kRZSendWaitMs);
}

RZStandardIOBufferTCPIP::~RZStandardIOBufferTCPIP() = default;

// Setting disconnected under the socket lock makes a later TakeSocket return -1; both directions
// are shut down.
void RZStandardIOBufferTCPIP::Disconnect() {
    Close();
    std::lock_guard<std::mutex> lock(socketLock);
    disconnected = true;
    zorbel::NetShutdown(socket->Handle());
}

// Runs once per buffer and never on an invalid handle; SayClosing comes before the sending side is
// shut.
void RZStandardIOBufferTCPIP::EndOutput() {
    std::lock_guard<std::mutex> lock(socketLock);
    if (outputEnded || socket->Handle() < 0) return;
    outputEnded = true;
    SayClosing();
    zorbel::NetShutdownSend(socket->Handle());
}

// The returned handle has its sending side shut and belongs to the caller from then on; -1 after
// Disconnect.
int RZStandardIOBufferTCPIP::TakeSocket() {
    Close();
    EndOutput();
    std::lock_guard<std::mutex> lock(socketLock);
    // A connection ended at once (made room for, the program stops) is not
    // handed on: it closes with the buffer.
    if (disconnected) return -1;
    return socket->Release();
}

// This Receive always reports kBytes, so PollRead's kPending and kClosed branches are taken only
// for other Receive implementations.
zorbel::ReceiveStatus RZStandardIOBufferTCPIP::Receive(char* into, std::uint64_t capacity,
                                                       std::uint64_t& received) {
    received = 0;
    socket->ReadIfReady(into, capacity, received);
    return zorbel::ReceiveStatus::kBytes;
}

// Each call waits at most kRZPollReadWaitMs (500 ms). With a wake object, a set wake makes the
// result false even when the socket is readable.
bool RZStandardIOBufferTCPIP::WaitForInput() {
    if (wake == nullptr) return socket->WaitReadable(kRZPollReadWaitMs);
    const int handles[] = {socket->Handle(), wake->Descriptor()};
    return zorbel::NetPollReadableAny(handles, 2, kRZPollReadWaitMs) == 0 && !wake->IsSet();
}

// With nothing buffered and nothing readable, PollRead throws "socket timeout" once expiry has
// passed, and otherwise returns false. One call reads at most area.size() bytes.
bool RZStandardIOBufferTCPIP::PollRead() {
    if (!HasBufferedInput() && !WaitForInput()) {
        if (zorbel::NowSeconds() > expiry.load()) throw RZException("socket timeout");
        return false;
    }
    std::lock_guard<std::mutex> lock(inputLock);
    std::uint64_t received = 0;
    zorbel::ReceiveStatus status = Receive(area.data(), area.size(), received);
    if (status == zorbel::ReceiveStatus::kPending) return true;
    if (status == zorbel::ReceiveStatus::kClosed) {
        inputEnded.store(true);
        throw RZException("strange number of bytes at poll");
    }
    // Real bytes stamp activity and reset the run of empty reads.
    if (received > 0) {
        StampActivity();
        input.Append(area.data(), received);
        zeroReads = 0;
        return true;
    }
    // Readable with nothing to read once may be a spurious wake-up; twice in a
    // row it is the end of the stream (recv() returns 0 only at the peer's FIN).
    if (zeroReads++ >= 1) {
        inputEnded.store(true);
        throw RZException("strange number of bytes at poll");
    }
    return true;
}

std::int64_t RZStandardIOBufferTCPIP::ZeroReads() {
    std::lock_guard<std::mutex> lock(inputLock);
    return zeroReads;
}

void RZStandardIOBufferTCPIP::Transmit(const char* bytes, std::uint64_t length,
                                       std::uint64_t& sent) {
    sent = 0;
    socket->Write(bytes, length, sent);
}

// Runs with the output lock held. Returns true only when some byte moved; that stamps progress and
// restarts the stall clock at now. A nonzero stuckSinceNs then sends the next Flush through the
// poll path.
bool RZStandardIOBufferTCPIP::SendQueued() {
    std::uint64_t sent = 0;
    if (output.Size() != 0 && outputFileLeft > 0) {
        // The head, held back until the file's bytes join it.
        const long n = zorbel::NetSendMore(socket->Handle(), output.Data(), output.Size());
        sent = n > 0 ? static_cast<std::uint64_t>(n) : 0;
        output.Consume(sent);
    } else if (output.Size() != 0) {
        Transmit(output.Data(), output.Size(), sent);
        output.Consume(sent);
    }
    // A file goes from its descriptor to the socket, no byte of it through the
    // queue: one call where reading it took one per piece, and a second send.
    std::uint64_t fromFile = 0;
    // The file starts only after the queued head is fully sent. A failed file part returns false
    // with fileFailed set.
    if (output.Size() == 0 && outputFileLeft > 0 && !SendFilePart(fromFile)) return false;
    if (sent + fromFile == 0) return false;
    stuckSinceNs = RZDeadline::NowNanoseconds();
    progressNs.store(stuckSinceNs);
    return true;
}

// A would-block error counts as success with nothing sent. A result of 0 counts as failure because
// the file ended early. For example, with 1000 bytes left and 400 sent, 600 remain, and the
// descriptor is released once 0 remain.
bool RZStandardIOBufferTCPIP::SendFilePart(std::uint64_t& sent) {
    sent = 0;
    const long n = zorbel::NetSendFile(socket->Handle(), outputFile.Get(), outputFileOffset,
                                       static_cast<std::size_t>(outputFileLeft));
    // No room before the send time-out: nothing went, the socket is fine.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A failed read or send, or a file that ended before its announced length:
    // the answer cannot be completed, so the connection ends after what went.
    if (n <= 0) {
        fileFailed = true;
        return false;
    }
    sent = static_cast<std::uint64_t>(n);
    outputFileLeft -= n;
    if (outputFileLeft == 0) outputFile.Reset();
    return true;
}

// Returns kEmpty when nothing is pending, kPending when bytes remain, kFailed on a socket or file
// failure, and kStalled once no byte has moved for stallLimitMs since the first stuck flush. For
// example, a limit of 30000 ms means 30,000,000,000 ns.
zorbel::FlushResult RZStandardIOBufferTCPIP::Flush() {
    std::lock_guard<std::mutex> lock(outputLock);
    if (PendingLocked() == 0) {
        stuckSinceNs = 0;
        return zorbel::FlushResult::kEmpty;
    }
    const std::int64_t started = RZDeadline::NowNanoseconds();
    // After a flush that sent everything the socket almost always has room: send
    // at once, without asking first. Only a socket that took nothing then is
    // waited on (and a failed one found) by the poll below.
    if (stuckSinceNs == 0 && socket->Handle() >= 0 && SendQueued()) {
        if (PendingLocked() != 0) return zorbel::FlushResult::kPending;
        stuckSinceNs = 0;
        return zorbel::FlushResult::kEmpty;
    }
    if (fileFailed) return FileFailed();
    if (stuckSinceNs == 0) stuckSinceNs = started;
    // A negative result means an invalid handle or a poll error; 0 means the socket had no room
    // within kRZSendWaitMs.
    int room = socket->Handle() < 0 ? -1 : zorbel::NetPollWritable(socket->Handle(), kRZSendWaitMs);
    if (room < 0) {
        closed.store(true);
        RZGlobalDebugLog().Line(kRZLogDropped, "connection failed while sending; ", PendingLocked(),
                                " bytes dropped");
        return zorbel::FlushResult::kFailed;
    }
    if (room > 0) SendQueued();
    if (fileFailed) return FileFailed();
    if (PendingLocked() == 0) {
        stuckSinceNs = 0;
        return zorbel::FlushResult::kEmpty;
    }
    if (RZDeadline::NowNanoseconds() - stuckSinceNs >= stallLimitMs.load() * 1000000) {
        closed.store(true);
        RZGlobalDebugLog().Line(kRZLogDropped, "peer takes no data; ", PendingLocked(),
                                " bytes not sent, connection closed");
        return zorbel::FlushResult::kStalled;
    }
    return zorbel::FlushResult::kPending;
}

// Drops the unsent rest of the file and closes the buffer; the log line reports how many bytes
// were not sent.
zorbel::FlushResult RZStandardIOBufferTCPIP::FileFailed() {
    closed.store(true);
    RZGlobalDebugLog().Line(kRZLogDropped, "file could not be sent whole; ", outputFileLeft,
                            " bytes not sent, connection closed");
    outputFile.Reset();
    outputFileLeft = 0;
    return zorbel::FlushResult::kFailed;
}

// Loops until the output is empty, failed or stalled, or until the buffer is closed, including by
// another thread. It goes on for as long as the peer keeps taking bytes.
zorbel::FlushResult RZStandardIOBufferTCPIP::FlushAll() {
    for (;;) {
        zorbel::FlushResult result = Flush();
        if (result != zorbel::FlushResult::kPending) return result;
        if (IsClosed()) return result;
    }
}

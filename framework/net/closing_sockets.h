// zorbel::ClosingSockets: connections the server has ended, whose sending side
// is shut, held until their clients have closed too. Whatever a client still
// sends is read and dropped, for at most kRZClosingDrainMs and
// kRZClosingDrainBytes (RFC 9112, section 9.6: a close with bytes unread
// resets the connection, and the client loses the answers it has not read
// yet). One loop (Serve, run on a job of its own while any socket is held)
// polls them all, so a closing connection costs no thread. The object owns the
// descriptors it holds and closes each once; when memory runs out a socket is
// closed rather than lost, and the loop goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "core/count_share.h"
#include "core/platform/process.h"

namespace zorbel {

class ClosingSockets {
  public:
    ClosingSockets();
    // Closes what is still held.
    ~ClosingSockets();
    ClosingSockets(const ClosingSockets&) = delete;
    ClosingSockets& operator=(const ClosingSockets&) = delete;

    // Takes a connected socket whose sending side is shut; it counts one in
    // counted until it is closed. True when no Serve runs: the caller starts
    // one, or says ServeNotStarted. After Stop, or without memory to hold it,
    // the socket is closed at once (false).
    bool Add(int handle, CountShare::Counter counted);
    // The Serve that Add asked for could not be started (no job for it): every
    // socket held is closed at once, without the drain, and the next Add asks
    // for a Serve again.
    void ServeNotStarted();
    // Reads and drops what the clients still send; closes a socket at its
    // client's end, an error, or past its time or amount. Returns once none is
    // held, or at Stop (closing every one). Never throws.
    void Serve();
    // Marks the socket held longest to be closed now (the loop closes it): a
    // closing connection is the first to make room for a new one. False when
    // none is held that is not marked already.
    bool CloseOldest();
    // Closes every socket held, and each one added from now on at once.
    void Stop();
    // Sockets held.
    std::size_t Count();

  private:
    struct Entry {
        int handle;
        std::int64_t deadlineNs;
        std::int64_t bytesLeft;
        bool closeNow;
        CountShare share;
    };
    // Wakes a Serve that waits in its poll (lock held).
    void WakeLocked();
    // Closes every socket held (lock held).
    void CloseAllLocked();
    // One pass of Serve: closes what is done, waits for what the clients send
    // and drops it. False once none is held (Serve ends); throws
    // std::bad_alloc when the pass's lists cannot be made.
    bool ServeOnce(std::vector<int>& handles, std::vector<char>& ready);
    // Reads what the socket holds now and drops it; false when the entry is done
    // (its client's end, an error, its amount).
    static bool DrainNow(Entry& entry);

    std::mutex lock;            // guards everything below
    std::deque<Entry> entries;  // oldest first; only Serve and Stop remove any
    bool serving = false;
    bool stopped = false;
    UniqueFd wakeRead;
    UniqueFd wakeWrite;
};

}  // namespace zorbel

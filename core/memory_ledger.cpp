/*
 * Keeps per-use byte counts under one mutex. Reserve hands out a Reservation that shares ownership
 * of the ledger, and the reservation's Set, HoldTexts and Release move bytes and shared texts in
 * and out through Add, Remove, AddTexts and RemoveTexts. Shared texts sit in a map keyed by
 * identity, with a holder count, so each is added once. Every give-back bumps a release counter
 * and wakes WaitForRelease.
 */
#include "core/memory_ledger.h"

#include <cassert>
#include <utility>

namespace zorbel {

namespace {

// Takes bytes off one of the ledger's counts. Giving back more than was held is
// a fault: a debug build stops on it, a release build leaves the count at 0.
void Subtract(std::size_t& count, std::size_t bytes) noexcept {
    assert(bytes <= count && "the memory ledger gives back more than was held");
    // With a count of 10, giving back 15 leaves 0 rather than wrapping round to a huge size_t.
    count -= bytes < count ? bytes : count;
}

}  // namespace

MemoryLedger::Reservation MemoryLedger::Reserve(MemoryUse use, std::size_t bytes) {
    // shared_from_this needs the ledger to be owned by a shared_ptr, as Make owns it; a ledger not
    // owned that way throws std::bad_weak_ptr here.
    Reservation reservation(shared_from_this(), use);
    reservation.Set(bytes);
    return reservation;
}

std::size_t MemoryLedger::Held() const {
    std::lock_guard<std::mutex> guard(lock);
    std::size_t total = 0;
    for (const std::size_t bytes : held) total += bytes;
    return total;
}

std::size_t MemoryLedger::Held(MemoryUse use) const {
    std::lock_guard<std::mutex> guard(lock);
    return held[static_cast<std::size_t>(use)];
}

bool MemoryLedger::WaitForRelease(std::chrono::milliseconds wait) {
    std::unique_lock<std::mutex> guard(lock);
    const std::uint64_t seen = releases;
    // The counter is read under the lock on entry, so a release before the wait does not count,
    // and spurious wakeups go on waiting.
    return released.wait_for(guard, wait, [&] { return releases != seen; });
}

void MemoryLedger::Add(MemoryUse use, std::size_t bytes) {
    if (bytes == 0) return;
    std::lock_guard<std::mutex> guard(lock);
    held[static_cast<std::size_t>(use)] += bytes;
}

void MemoryLedger::Remove(MemoryUse use, std::size_t bytes) noexcept {
    if (bytes == 0) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        Subtract(held[static_cast<std::size_t>(use)], bytes);
        ++releases;
    }
    released.notify_all();
}

void MemoryLedger::AddTexts(MemoryUse use, const std::vector<SharedText>& shared) {
    std::lock_guard<std::mutex> guard(lock);
    // Entries made here are taken out again if a later one cannot be made, so a
    // failure leaves the ledger as it was.
    std::size_t done = 0;
    try {
        for (; done < shared.size(); ++done) {
            const SharedText& text = shared[done];
            if (text.Empty()) continue;
            TextCount& count = texts[text.Identity()];
            // Two reservations holding the same 1 MB text: the first adds 1 MB under its own use,
            // and the second only raises holders to 2.
            if (count.holders++ == 0) {
                count.bytes = text.Size();
                count.use = use;
                held[static_cast<std::size_t>(use)] += count.bytes;
            }
        }
    } catch (...) {
        // Only the first `done` texts were counted; the one that threw counted nothing, because
        // its holder count rises only after the map entry is made.
        for (std::size_t i = 0; i < done; ++i) {
            if (shared[i].Empty()) continue;
            auto found = texts.find(shared[i].Identity());
            if (--found->second.holders == 0) {
                held[static_cast<std::size_t>(found->second.use)] -= found->second.bytes;
                texts.erase(found);
            }
        }
        throw;
    }
}

void MemoryLedger::RemoveTexts(const std::vector<SharedText>& shared) noexcept {
    if (shared.empty()) return;
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const SharedText& text : shared) {
            auto found = texts.find(text.Identity());
            if (found == texts.end()) continue;
            if (--found->second.holders == 0) {
                Subtract(held[static_cast<std::size_t>(found->second.use)], found->second.bytes);
                texts.erase(found);
            }
        }
        ++releases;
    }
    released.notify_all();
}

MemoryLedger::Reservation::Reservation(Reservation&& other) noexcept
    : ledger(std::move(other.ledger)),
      use(other.use),
      bytes(std::exchange(other.bytes, 0)),
      texts(std::move(other.texts)) {
    other.texts.clear();
}

MemoryLedger::Reservation& MemoryLedger::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        // The old holdings go back to the old ledger first, or its counts would never drop.
        Release();
        ledger = std::move(other.ledger);
        use = other.use;
        bytes = std::exchange(other.bytes, 0);
        texts = std::move(other.texts);
        other.texts.clear();
    }
    return *this;
}

void MemoryLedger::Reservation::Set(std::size_t bytes_) {
    // With bytes at 100, Set(150) adds 50 and a later Set(40) removes 110; an equal size or a
    // reservation without a ledger returns at once.
    if (!ledger || bytes_ == bytes) return;
    if (bytes_ > bytes)
        ledger->Add(use, bytes_ - bytes);
    else
        ledger->Remove(use, bytes - bytes_);
    bytes = bytes_;
}

void MemoryLedger::Reservation::HoldTexts(const std::vector<SharedText>& shared) {
    if (!ledger || shared.empty()) return;
    // The room first: once the ledger counts the texts nothing may fail.
    std::vector<SharedText> more;
    more.reserve(texts.size() + shared.size());
    more.insert(more.end(), texts.begin(), texts.end());
    more.insert(more.end(), shared.begin(), shared.end());
    // AddTexts counts all the new texts or throws with nothing counted, and the move below cannot
    // throw, so the ledger and the held texts stay in step.
    ledger->AddTexts(use, shared);
    texts = std::move(more);
}

void MemoryLedger::Reservation::Release() noexcept {
    if (!ledger) return;
    // The exchange zeroes bytes, so a second Release removes nothing, and RemoveTexts then meets
    // an empty list.
    ledger->Remove(use, std::exchange(bytes, 0));
    ledger->RemoveTexts(texts);
    // The texts themselves go after the count: their owners may free them now.
    texts.clear();
}

}  // namespace zorbel

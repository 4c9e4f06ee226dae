// zorbel::MemoryLedger: the bytes the server holds on its clients' behalf while
// work is under way -- checks running (reserved at their expected peak before they
// start), requests' bodies and their decoded copies, fetched bodies, answers being
// sent -- beside the idle pages,
// which the context map counts page by page. Each holder reserves through a
// Reservation that follows its life, so no path can forget to give its bytes
// back. A shared text (a page's annotated source) that several answers send is
// counted once, for as long as any of them holds it. The ledger is shared-owned:
// a holder may outlive whoever made it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/shared_text.h"

namespace zorbel {

// Why bytes are held.
enum class MemoryUse : std::uint8_t {
    kCheck,   // a check running or about to, at its expected peak
    kBody,    // a request's body and its decoded copies, until its handler is done
    kAnswer,  // an answer taken from its handler and not yet wholly queued
    kFetch,   // a body fetched by URL, as it arrives
};
inline constexpr std::size_t kMemoryUses = 4;

class MemoryLedger : public std::enable_shared_from_this<MemoryLedger> {
  public:
    class Reservation;

    static std::shared_ptr<MemoryLedger> Make() { return std::make_shared<MemoryLedger>(); }

    // Holds `bytes` for `use` whatever the ledger holds already (a body arriving,
    // an answer going out: refusing them is the callers' business, before they
    // start).
    Reservation Reserve(MemoryUse use, std::size_t bytes);
    // All bytes held, each shared text once.
    std::size_t Held() const;
    // The bytes held for one use; a shared text counts under the use of whoever
    // held it first.
    std::size_t Held(MemoryUse use) const;
    // Waits until bytes are given back, or `wait` has passed; true when some were.
    bool WaitForRelease(std::chrono::milliseconds wait);

  private:
    struct TextCount {
        std::size_t holders = 0;
        std::size_t bytes = 0;
        MemoryUse use = MemoryUse::kAnswer;
    };

    void Add(MemoryUse use, std::size_t bytes);
    // A count never goes below zero; one that would has drifted from what its
    // holders reserved, which a debug build stops at.
    void Remove(MemoryUse use, std::size_t bytes) noexcept;
    // Counts each text once; throws std::bad_alloc with nothing counted.
    void AddTexts(MemoryUse use, const std::vector<SharedText>& texts);
    void RemoveTexts(const std::vector<SharedText>& texts) noexcept;

    mutable std::mutex lock;
    std::condition_variable released;
    std::uint64_t releases = 0;  // bumped at each give-back, for WaitForRelease
    std::size_t held[kMemoryUses] = {};
    std::map<const void*, TextCount> texts;  // by SharedText::Identity
};

// One holder's part of the ledger. Empty (no ledger) until Reserve made it; gives
// its bytes and texts back when it goes. Move-only.
class MemoryLedger::Reservation {
  public:
    Reservation() = default;
    ~Reservation() { Release(); }
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

    // Makes the holder's own bytes `bytes` (a body that grows); nothing without a
    // ledger.
    void Set(std::size_t bytes);
    // Holds the texts too, each counted once in the ledger however many
    // reservations hold it; the reservation keeps them alive until it releases
    // them. Throws std::bad_alloc with nothing added.
    void HoldTexts(const std::vector<SharedText>& shared);
    // Gives everything back; the reservation stays with its ledger and use.
    void Release() noexcept;

    std::size_t Bytes() const { return bytes; }
    MemoryUse Use() const { return use; }
    bool IsEmpty() const { return !ledger; }

  private:
    friend class MemoryLedger;
    Reservation(std::shared_ptr<MemoryLedger> ledger_, MemoryUse use_)
        : ledger(std::move(ledger_)), use(use_) {}

    std::shared_ptr<MemoryLedger> ledger;
    MemoryUse use = MemoryUse::kAnswer;
    std::size_t bytes = 0;
    std::vector<SharedText> texts;
};

}  // namespace zorbel

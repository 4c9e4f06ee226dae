/*
 * Only the message is stored, and what() hands back its characters; the pointer stays valid while
 * the exception lives and its message is not assigned anew.
 */
#include "core/exception.h"

#include <utility>

RZException::RZException(std::string message_, std::int32_t, const char*)
    : message(std::move(message_)) {}

RZException::RZException(const RZException& other, std::int32_t, const char*)
    : std::exception(other), message(other.message) {}

RZException::~RZException() = default;

const char* RZException::what() const noexcept { return message.c_str(); }

RZException1I::RZException1I(std::string message_, std::uint64_t position_, std::int32_t number,
                             const char* source)
    : RZException(std::move(message_), number, source), position(position_) {}

RZException1I::~RZException1I() = default;

// The prefix is joined before the base stores the message, so "handshake" gives what() as "(SSL)
// handshake".
RZException_SSL::RZException_SSL(const std::string& message_, std::int32_t number,
                                 const char* source)
    : RZException("(SSL) " + message_, number, source) {}

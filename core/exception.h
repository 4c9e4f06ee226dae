// The one exception family of the system: RZException carries a message,
// RZException1I adds the character position of a fault in a parsed document,
// RZException_SSL marks failures of the TLS layer. All are thrown by value and
// caught by const reference, RZException1I before RZException.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class RZException : public std::exception {
  public:
    // The number names the throw site and the source tag its origin; neither is
    // kept, only the message travels with the exception.
    RZException(std::string message, std::int32_t number = 0, const char* source = "src");
    RZException(const RZException& other) = default;
    // Copy used when a caught exception is thrown on from another site.
    RZException(const RZException& other, std::int32_t number, const char* source);
    RZException& operator=(const RZException& other) = default;
    ~RZException() override;

    const char* what() const noexcept override;

  private:
    std::string message;
};

class RZException1I : public RZException {
  public:
    RZException1I(std::string message, std::uint64_t position, std::int32_t number = 0,
                  const char* source = "src");
    RZException1I(const RZException1I& other) = default;
    RZException1I& operator=(const RZException1I& other) = default;
    ~RZException1I() override;

    std::uint64_t& Position() { return position; }
    const std::uint64_t& Position() const { return position; }

  private:
    std::uint64_t position;
};

class RZException_SSL : public RZException {
  public:
    RZException_SSL(const std::string& message, std::int32_t number = 0,
                    const char* source = "src");
};

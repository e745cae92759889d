/*
 * Exception types of the library: Error keeps a message that what() returns, and InvalidArgument
 * derives from it, so a handler catching Error also catches bad-argument failures.
 */
#pragma once

#include <exception>
#include <string>

#include "zelmar/Export.h"

namespace zelmar {

class ZELMAR_API Error : public std::exception {
public:
    explicit Error(std::string message);
    Error(const Error&) = default;
    Error& operator=(const Error&) = default;
    ~Error() override;

    const char* what() const noexcept override;

private:
    std::string m_message;
};

class ZELMAR_API InvalidArgument : public Error {
public:
    explicit InvalidArgument(std::string message);
    InvalidArgument(const InvalidArgument&) = default;
    ~InvalidArgument() override;
};

} // namespace zelmar

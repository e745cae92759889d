/*
 * Holds the message given at construction and returns it from what(); InvalidArgument adds no
 * state of its own.
 */
#include "zelmar/Error.h"

#include <utility>

namespace zelmar {

Error::Error(std::string message) : m_message(std::move(message)) {}

Error::~Error() = default;

const char* Error::what() const noexcept
{
    return m_message.c_str();
}

InvalidArgument::InvalidArgument(std::string message) : Error(std::move(message)) {}

InvalidArgument::~InvalidArgument() = default;

} // namespace zelmar

#pragma once

#include <string>

#include <zelmar/Error.h>

// Codec conditions, each under a type of its own. They add nothing to
// zelmar::Error but their type, which a host can catch by name.
namespace quorvel {

#define QUORVEL_DECLARE_ERROR(Name)                                      \
    class Name : public zelmar::Error {                                  \
    public:                                                              \
        explicit Name(const char* message) : zelmar::Error(std::string(message)) {} \
        Name(const Name& other) : zelmar::Error(other) {}                \
        ~Name() override {}                                              \
    }

QUORVEL_DECLARE_ERROR(DecodingError);
QUORVEL_DECLARE_ERROR(UnsupportedFormat);
QUORVEL_DECLARE_ERROR(EncodingError);
QUORVEL_DECLARE_ERROR(UnsupportedOperation);

#undef QUORVEL_DECLARE_ERROR

} // namespace quorvel

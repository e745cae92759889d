#pragma once

#include <exception>
#include <utility>

// Runs its cleanup when the scope that holds it is left by an exception, for
// state that a half-built object's destructor would never reach.
template <typename Cleanup>
class CleanupOnThrow {
public:
    explicit CleanupOnThrow(Cleanup cleanup) : m_cleanup(std::move(cleanup)), m_exceptions(std::uncaught_exceptions())
    {
    }
    ~CleanupOnThrow()
    {
        if (std::uncaught_exceptions() > m_exceptions) {
            m_cleanup();
        }
    }
    CleanupOnThrow(const CleanupOnThrow&) = delete;
    CleanupOnThrow& operator=(const CleanupOnThrow&) = delete;

private:
    Cleanup m_cleanup;
    int m_exceptions;
};

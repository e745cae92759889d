/*
 * Builds a view's origin record: a fresh uid, a name, and either a given kind or a kind derived
 * from the origin records of parent views. Each parent's kind is counted in a per-kind counter
 * vector, and the record's kind is recomputed from those counters after every addition. The parent
 * records are kept in the order given, for parent(index).
 */
#include "ViewOriginExtensionImpl.h"

#include <fmt/format.h>

#include <zelmar/Error.h>

namespace {

// Size of the counter vector; a parent's kind must lie from 0 to 6 to be counted.
constexpr std::size_t kOriginKindCount = 7;

} // namespace

// A record without parents: the counter vector stays empty and the kind keeps the value given
// here.
ViewOriginExtensionImpl::ViewOriginExtensionImpl(const std::string& name, zelmar::ViewOriginKind kind)
    : m_uid(zelmar::UidGenerator::generate()), m_originKind(kind), m_name(name)
{
}

ViewOriginExtensionImpl::ViewOriginExtensionImpl(const std::string& name, const zelmar::View* parent)
    : m_uid(zelmar::UidGenerator::generate()), m_name(name), m_kindCounts(kOriginKindCount, 0)
{
    if (parent == nullptr) {
        throw zelmar::Error("Parent view cannot be null");
    }
    addParent(parent);
}

// An empty list never reaches updateOriginKind, so the kind stays at its default NONE.
ViewOriginExtensionImpl::ViewOriginExtensionImpl(const std::string& name,
                                                 const std::vector<const zelmar::View*>& parents)
    : m_uid(zelmar::UidGenerator::generate()), m_name(name), m_kindCounts(kOriginKindCount, 0)
{
    for (const zelmar::View* parent : parents) {
        // A null entry is refused like a null single parent rather than dereferenced.
        if (parent == nullptr) {
            throw zelmar::Error("Parent view cannot be null");
        }
        addParent(parent);
    }
}

ViewOriginExtensionImpl::~ViewOriginExtensionImpl()
{
    // Counters, then parents, then name, as the record was built in reverse.
    m_kindCounts.clear();
    m_parentOrigins.clear();
}

std::uint64_t ViewOriginExtensionImpl::uid() const
{
    return m_uid;
}

std::uint64_t ViewOriginExtensionImpl::parentCount() const
{
    return m_parentOrigins.size();
}

// Indexes from 0 in the order the parents were added; an index equal to the count is already
// refused.
std::shared_ptr<zelmar::ViewOriginExtension> ViewOriginExtensionImpl::parent(std::uint64_t index) const
{
    if (index >= m_parentOrigins.size()) {
        throw zelmar::Error("Index out of bound");
    }
    return m_parentOrigins[index];
}

zelmar::ViewOriginKind ViewOriginExtensionImpl::originKind() const
{
    return m_originKind;
}

std::string ViewOriginExtensionImpl::name() const
{
    return m_name;
}

void ViewOriginExtensionImpl::addParent(const zelmar::View* parent)
{
    std::shared_ptr<zelmar::ViewOriginExtension> origin = parent->viewOrigin();
    // The counters are indexed by kind: a parent without a record, or with a
    // kind outside the known range, would index past them.
    if (!origin) {
        throw zelmar::Error("Parent view has no origin record");
    }
    // Checked as a signed integer so that a negative kind such as -1 is refused too, not wrapped
    // to a huge index.
    const auto kind = static_cast<std::int32_t>(origin->originKind());
    if (kind < 0 || static_cast<std::size_t>(kind) >= kOriginKindCount) {
        throw zelmar::Error(fmt::format("Parent view has an unknown origin kind {}", kind));
    }
    // Validation is finished before this point, so a refused parent changes neither the counters
    // nor the list.
    ++m_kindCounts[static_cast<std::size_t>(kind)];
    m_parentOrigins.push_back(std::move(origin));
    updateOriginKind();
}

// The kind is NONE with no parents, the one kind whose counter is nonzero, or MIXED once a second
// kind has a count. A FILE parent plus a NONE parent gives two nonzero counters, so MIXED. Adding
// the same kind again only raises its counter and leaves the kind alone.
void ViewOriginExtensionImpl::updateOriginKind()
{
    bool found = false;
    std::size_t first = 0;
    for (std::size_t kind = 0; kind < m_kindCounts.size(); ++kind) {
        if (m_kindCounts[kind] == 0) {
            continue;
        }
        if (found) {
            m_originKind = zelmar::ViewOriginKind::MIXED;
            return;
        }
        found = true;
        first = kind;
    }
    m_originKind = found ? static_cast<zelmar::ViewOriginKind>(first) : zelmar::ViewOriginKind::NONE;
}

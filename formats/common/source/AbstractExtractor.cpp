/*
 * Keeps a view's extensions in a map keyed by id, and answers an extractor's descriptive image
 * operations from protected fields. Each getter returns whatever a codec subclass has stored in
 * its field.
 */
#include "AbstractExtractor.h"

#include <fmt/format.h>

#include <zelmar/Error.h>

void ExtensionSet::add(std::uint64_t id, std::shared_ptr<zelmar::Extension> extension)
{
    // emplace leaves an existing entry in place, so a second add under the same id drops its
    // argument.
    m_extensions.emplace(id, std::move(extension));
}

std::shared_ptr<zelmar::Extension> ExtensionSet::get(std::uint64_t id) const
{
    const auto it = m_extensions.find(id);
    if (it == m_extensions.end()) {
        throw zelmar::Error(fmt::format("Extension {0} not found", id));
    }
    return it->second;
}

AbstractExtractor::AbstractExtractor() = default;

AbstractExtractor::~AbstractExtractor() = default;

std::shared_ptr<zelmar::Extension> AbstractExtractor::extension(std::uint64_t id) const
{
    return m_extensions.get(id);
}

zelmar::FlagSet<zelmar::ImageCapability> AbstractExtractor::capabilities() const
{
    return m_capabilities;
}

const zelmar::VectorX<std::uint64_t>& AbstractExtractor::shape() const
{
    return m_shape;
}

zelmar::DataType AbstractExtractor::dataType() const
{
    return m_dataType;
}

std::shared_ptr<const zelmar::ImageProperties> AbstractExtractor::properties() const
{
    return m_properties;
}

std::shared_ptr<zelmar::MetadataNode> AbstractExtractor::metadata() const
{
    return m_metadata;
}

#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include <zelmar/View.h>

// The extensions of one view, by id. The first extension added under an id stays.
class ExtensionSet {
public:
    void add(std::uint64_t id, std::shared_ptr<zelmar::Extension> extension);
    // Throws zelmar::Error "Extension {0} not found" for an absent id.
    std::shared_ptr<zelmar::Extension> get(std::uint64_t id) const;

    template <typename E>
    void addTyped(std::shared_ptr<E> extension)
    {
        add(E::ID, std::shared_ptr<zelmar::Extension>(std::move(extension)));
    }

private:
    std::map<std::uint64_t, std::shared_ptr<zelmar::Extension>> m_extensions;
};

// Base of every extractor: the descriptive operations answer from fields that
// the codec subclass fills in its constructor; the subclass adds pixel reading.
class AbstractExtractor : public zelmar::ImageView {
public:
    AbstractExtractor();
    ~AbstractExtractor() override;

    std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override;
    zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override;
    const zelmar::VectorX<std::uint64_t>& shape() const override;
    zelmar::DataType dataType() const override;
    std::shared_ptr<const zelmar::ImageProperties> properties() const override;
    std::shared_ptr<zelmar::MetadataNode> metadata() const override;

protected:
    zelmar::VectorX<std::uint64_t> m_shape;
    zelmar::DataType m_dataType;
    std::shared_ptr<zelmar::ImageProperties> m_properties;
    std::shared_ptr<zelmar::MetadataNode> m_metadata;
    zelmar::FlagSet<zelmar::ImageCapability> m_capabilities;
    ExtensionSet m_extensions;
};

#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "zelmar/Export.h"
#include "zelmar/Variant.h"

namespace zelmar {

class ZELMAR_API MetadataNode {
public:
    MetadataNode(std::string name, std::shared_ptr<VariantDataValue> value);
    virtual ~MetadataNode();

    const std::string& name() const { return m_name; }
    // May be empty: a node can mark presence only.
    std::shared_ptr<VariantDataValue> value() const { return m_value; }
    // Children keep the order in which they were added.
    void addChild(std::shared_ptr<MetadataNode> child);
    std::size_t childCount() const { return m_children.size(); }
    std::shared_ptr<MetadataNode> child(std::size_t index) const;

private:
    std::string m_name;
    std::shared_ptr<VariantDataValue> m_value;
    std::vector<std::shared_ptr<MetadataNode>> m_children;
};

class ZELMAR_API MetadataNodeFactory {
public:
    static std::shared_ptr<MetadataNode> create(const std::string& name, std::shared_ptr<VariantDataValue> value);
};

} // namespace zelmar

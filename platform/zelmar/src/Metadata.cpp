/*
 * Builds trees of metadata, where each node has a name, a shared value and an ordered list of
 * shared children, and the factory hands out new nodes as shared pointers. Both addChild and child
 * report failures with the node's own name in the message.
 */
#include "zelmar/Metadata.h"

#include "zelmar/Error.h"

#include <utility>

namespace zelmar {

MetadataNode::MetadataNode(std::string name, std::shared_ptr<VariantDataValue> value)
    : m_name(std::move(name)), m_value(std::move(value))
{
}

MetadataNode::~MetadataNode() = default;

void MetadataNode::addChild(std::shared_ptr<MetadataNode> child)
{
    // A null child is refused here, so every child added through this method is non-null when it
    // is stored.
    if (!child) {
        throw InvalidArgument("Metadata node '" + m_name + "' cannot take a null child");
    }
    m_children.push_back(std::move(child));
}

std::shared_ptr<MetadataNode> MetadataNode::child(std::size_t index) const
{
    // Valid indexes run from 0 to size() - 1. For example, asking a node with 2 children for child
    // 2 throws, and the message gives both the index asked for and the count of 2.
    if (index >= m_children.size()) {
        throw Error("Metadata node '" + m_name + "' has no child " + std::to_string(index) + " (it has " +
                    std::to_string(m_children.size()) + ")");
    }
    return m_children[index];
}

std::shared_ptr<MetadataNode> MetadataNodeFactory::create(const std::string& name,
                                                          std::shared_ptr<VariantDataValue> value)
{
    return std::make_shared<MetadataNode>(name, std::move(value));
}

} // namespace zelmar

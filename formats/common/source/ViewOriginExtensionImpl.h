/*
 * Declares the origin record, built either from a name and a fixed kind or from one or more parent
 * views whose kinds decide its own. The records of the parents are shared rather than rebuilt, and
 * they are held in the order given.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zelmar/View.h>

// Where a view's data came from; a record built from parent views takes its
// kind from theirs.
class ViewOriginExtensionImpl : public zelmar::ViewOriginExtension {
public:
    ViewOriginExtensionImpl(const std::string& name, zelmar::ViewOriginKind kind);
    ViewOriginExtensionImpl(const std::string& name, const zelmar::View* parent);
    ViewOriginExtensionImpl(const std::string& name, const std::vector<const zelmar::View*>& parents);
    ~ViewOriginExtensionImpl() override;

    std::uint64_t uid() const override;
    std::uint64_t parentCount() const override;
    std::shared_ptr<zelmar::ViewOriginExtension> parent(std::uint64_t index) const override;
    zelmar::ViewOriginKind originKind() const override;
    std::string name() const override;

private:
    void addParent(const zelmar::View* parent);
    void updateOriginKind();

    std::uint64_t m_uid;
    zelmar::ViewOriginKind m_originKind = zelmar::ViewOriginKind::NONE;
    std::string m_name;
    std::vector<std::shared_ptr<zelmar::ViewOriginExtension>> m_parentOrigins;
    // One counter per kind value; empty for a record built from a fixed kind.
    std::vector<std::uint64_t> m_kindCounts;
};

/*
 * Interface of an encoder that writes one view to one output. It declares write() together with
 * the staged calls writeInit, writeData and writeFinish, reports its plug-in name and version, and
 * takes options by key as variant values.
 */
#pragma once

#include <memory>
#include <string>

#include "zelmar/Export.h"
#include "zelmar/Variant.h"

namespace zelmar {

// Encodes one view into one output.
class ZELMAR_API Writer {
public:
    virtual ~Writer();
    virtual void write() = 0;
    virtual void writeInit() = 0;
    virtual void writeData() = 0;
    virtual void writeFinish() = 0;
    virtual std::string pluginName() const = 0;
    virtual std::string pluginVersion() const = 0;
    virtual void setOption(const std::string& key, std::shared_ptr<VariantDataValue> value) = 0;
};

} // namespace zelmar

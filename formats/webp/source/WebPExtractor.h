#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <zelmar/Access.h>

#include "AbstractExtractor.h"

// A WebP file or stream as an RGB or RGBA image view; every read decodes the
// stream again from its first byte, cropped to the region.
class WebPExtractor : public AbstractExtractor {
public:
    explicit WebPExtractor(const std::string& filePath);
    WebPExtractor(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format);
    ~WebPExtractor() override;

    void read(const zelmar::VectorX<std::uint64_t>& index, void* destination) override;
    void readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination) override;

private:
    void readImageInfo();
    void readMetadata();

    std::string m_format;
    std::shared_ptr<zelmar::StreamAccess> m_stream;
    std::vector<std::uint8_t> m_readBuffer;
    bool m_hasAlpha = false;
};

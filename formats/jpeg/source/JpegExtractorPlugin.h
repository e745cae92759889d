/*
 * Declares the extractor plug-in as an instance of AbstractExtractorPlugin over JpegExtractor,
 * which adds only the format and extension tables.
 */
#pragma once

#include <list>
#include <map>
#include <string>

#include "AbstractExtractorPlugin.h"
#include "JpegExtractor.h"

class JpegExtractorPlugin : public AbstractExtractorPlugin<JpegExtractor> {
public:
    JpegExtractorPlugin() {}
    ~JpegExtractorPlugin() override {}

    const std::list<std::string>& formats() const override;
    const std::map<std::string, std::string>& extensions() const override;
};

extern QUORVEL_PLUGIN_EXPORT JpegExtractorPlugin g_extractorPlugin;

/*
 * Declares the extractor plugin, built on AbstractExtractorPlugin with WebPExtractor, overriding
 * only the formats and extensions it reports.
 */
#pragma once

#include <list>
#include <map>
#include <string>

#include "AbstractExtractorPlugin.h"
#include "WebPExtractor.h"

class WebPExtractorPlugin : public AbstractExtractorPlugin<WebPExtractor> {
public:
    WebPExtractorPlugin() {}
    ~WebPExtractorPlugin() override {}

    const std::list<std::string>& formats() const override;
    const std::map<std::string, std::string>& extensions() const override;
};

// A minimal plug-in built from the support code, for tests of the contract,
// the template, the origin record and the logger as a host sees them.
#include <cstring>

#include <fmt/format.h>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>

#include "AbstractExtractor.h"
#include "AbstractExtractorPlugin.h"
#include "Conversions.h"
#include "Errors.h"
#include "InternalPluginLogger.h"
#include "ViewOriginExtensionImpl.h"

namespace {

// A 4 x 3 grey image whose pixel (x, y) is 10 * y + x; the path or accessor is
// only checked, never read, except that the path "throw" fails after the stream.
class TestExtractor : public AbstractExtractor {
public:
    // "throw-decoding" fails before any stream is opened; any other path must open for reading,
    // and the stream is kept but never read.
    explicit TestExtractor(const std::string& path)
    {
        if (path == "throw-decoding") {
            throw quorvel::DecodingError("test decoding error");
        }
        m_stream = zelmar::StreamAccessFactory::openFileRead(path);
        fill(zelmar::ViewOriginKind::FILE);
    }

    TestExtractor(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format)
    {
        // The check is against the literal format name, so an extension such as "tst" is refused.
        if (format != "TEST") {
            throw zelmar::InvalidArgument("Format " + format + " not supported by the plugin " + g_pluginName);
        }
        // toStreamAccess is asked for read and seek.
        m_stream = toStreamAccess(std::move(accessor),
                                  {zelmar::StreamAccessCapability::READ, zelmar::StreamAccessCapability::SEEK});
        fill(zelmar::ViewOriginKind::NONE);
    }

    // Fills the destination row by row, x fastest, one byte a pixel; region origin (3, 2) with
    // size (1, 1) writes 10 * 2 + 3 = 23.
    void readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination) override
    {
        if (!zelmar::RegionX<std::uint64_t>::createFullRegion(m_shape).contains(region)) {
            throw zelmar::InvalidArgument("Requested region is out of image.");
        }
        auto* out = static_cast<std::uint8_t*>(destination);
        for (std::uint64_t y = 0; y < region.size()[1]; ++y) {
            for (std::uint64_t x = 0; x < region.size()[0]; ++x) {
                *out++ = static_cast<std::uint8_t>(10 * (region.origin()[1] + y) + region.origin()[0] + x);
            }
        }
    }

private:
    // Shared by both constructors; only the origin kind differs, and the record is named from the
    // plug-in name, e.g. "Testplug-a Extractor".
    void fill(zelmar::ViewOriginKind kind)
    {
        m_capabilities = zelmar::ImageCapability::READ;
        m_shape = {4, 3};
        m_dataType = zelmar::DataTypeId::UINT8;
        m_properties = zelmar::ImageProperties::fromDataType(m_dataType);
        m_properties->imageInfo().setInterpretation(zelmar::ImageInterpretation::GRAYSCALE);
        m_extensions.addTyped(
            std::make_shared<ViewOriginExtensionImpl>(fmt::format("{0} Extractor", g_pluginName), kind));
    }

    // Held so the opened stream lives as long as the extractor.
    std::shared_ptr<zelmar::StreamAccess> m_stream;
};

// Writes the view's bytes as they are; logs one warning and one info line per write.
class TestWriter : public zelmar::Writer {
public:
    TestWriter(std::shared_ptr<zelmar::View> view, std::shared_ptr<zelmar::DataAccess> accessor)
    {
        // asStreamAccess gives null when the accessor offers no stream, and that becomes
        // UnsupportedFormat.
        m_stream = asStreamAccess(std::move(accessor));
        if (!m_stream) {
            throw quorvel::UnsupportedFormat("output storage does not have writing capabilities");
        }
        m_view = toReadableImage(std::move(view));
    }

    void write() override
    {
        // Fixed source locations let the test find "TestWriter.cpp:42"; the message goes out with
        // no arguments, so "{0}" is printed unchanged.
        pluginLog(spdlog::source_loc{"TestWriter.cpp", 42, "write"}, spdlog::level::warn, "{0} is not a format");
        pluginLog(spdlog::source_loc{"TestWriter.cpp", 43, "write"}, spdlog::level::info, "info line");
        const auto region = zelmar::RegionX<std::uint64_t>::createFullRegion(m_view->shape());
        // Element count times bytes per element: a 2 x 2 UINT8 view needs 4 bytes.
        std::vector<std::uint8_t> bytes(region.elementCount() * m_view->dataType().byteCount());
        m_view->readRegion(region, bytes.data());
        // Fewer bytes written than asked for is an EncodingError.
        if (m_stream->write(bytes.size(), bytes.data()) != bytes.size()) {
            throw quorvel::EncodingError("short write");
        }
    }
    // Only whole-image write() is supported; each step of the incremental path throws.
    void writeInit() override { throw quorvel::UnsupportedOperation("writeInit"); }
    void writeData() override { throw quorvel::UnsupportedOperation("writeData"); }
    void writeFinish() override { throw quorvel::UnsupportedOperation("writeFinish"); }
    std::string pluginName() const override { return g_pluginName; }
    std::string pluginVersion() const override { return g_pluginVersion; }
    void setOption(const std::string&, std::shared_ptr<zelmar::VariantDataValue>) override
    {
        throw zelmar::Error("Unknown option parameter. Impossible to set option");
    }

private:
    std::shared_ptr<zelmar::ImageView> m_view;
    std::shared_ptr<zelmar::StreamAccess> m_stream;
};

} // namespace

// The plug-in classes have external linkage: the exported objects are of their types.
class TestExtractorPlugin : public AbstractExtractorPlugin<TestExtractor> {
public:
    // Only formats and extensions are given here; the other members come from
    // AbstractExtractorPlugin.
    const std::list<std::string>& formats() const override { return g_pluginFormats; }
    const std::map<std::string, std::string>& extensions() const override { return g_pluginExtensions; }
};

class TestWriterPlugin : public harnix::WriterPlugin {
public:
    const std::string& name() const override { return g_pluginName; }
    const std::string& version() const override { return g_pluginVersion; }
    const std::list<std::string>& formats() const override { return g_pluginFormats; }
    const std::map<std::string, std::string>& extensions() const override { return g_pluginExtensions; }
    // The writer object's level goes to the library-wide logger through setPluginLogLevel.
    void setLogLevel(int level) const override { setPluginLogLevel(level); }
    int logLevel() const override { return pluginLogLevel(); }
    std::shared_ptr<zelmar::Writer> writerToFile(std::shared_ptr<zelmar::View> view,
                                                 const std::string& path) const override
    {
        // Opening the path for writing, then the same constructor as for an accessor.
        return std::make_shared<TestWriter>(std::move(view), zelmar::StreamAccessFactory::openFileWrite(path));
    }
    std::shared_ptr<zelmar::Writer> writerToAccessor(std::shared_ptr<zelmar::View> view,
                                                     std::shared_ptr<zelmar::DataAccess> accessor,
                                                     const std::string&) const override
    {
        // The format argument is not checked.
        return std::make_shared<TestWriter>(std::move(view), std::move(accessor));
    }
};

// Passes the plug-in name and level to InternalPluginLogger::init; the tests show the first
// accepted level stays for the process.
void setPluginLogLevel(int level)
{
    InternalPluginLogger::init(g_pluginName, level);
}

// The two exported objects are all the host uses of this library.
QUORVEL_PLUGIN_EXPORT TestExtractorPlugin g_extractorPlugin;
QUORVEL_PLUGIN_EXPORT TestWriterPlugin g_writerPlugin;

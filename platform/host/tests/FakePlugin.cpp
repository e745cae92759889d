// A plug-in library for the host's tests, for the made-up format "FAKE"
// (extension "fake"). A .fake file holds the text "WIDTH HEIGHT CHANNELS";
// the extractor answers a computed pattern of that size (fakePixel), or
// refuses a file that starts with "fail". The writer writes a text report of
// what it was asked to do, then the raw pixels. Compiled with
// FAKE_WITHOUT_WRITER or FAKE_WRITER_INTERFACE it becomes a broken library.

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Metadata.h>

#include "Errors.h"
#include "PluginInterfaces.h"

namespace {

// Name, version, format list and extension map are shared by both plug-in objects through
// FakePlugin, so the extractor and the writer report the same identity. Both "fake" and "fk" map
// to FAKE.
const std::string kName = "Fakir";
const std::string kVersion = "0.3.2";
const std::list<std::string> kFormats = {"FAKE"};
const std::map<std::string, std::string> kExtensions = {{"fake", "FAKE"}, {"fk", "FAKE"}};
// One log level for the whole library: setLogLevel on either plug-in object changes what the other
// reports, and FakeWriter copies the value in force when it finishes into its report.
int g_level = 0;

// The pattern the extractor serves, wrapping modulo 256 through the cast. fakePixel(2, 1, 1) is 14
// + 13 + 50 = 77, and fakePixel(30, 0, 3) is 210 + 150 = 360, stored as 104.
std::uint8_t fakePixel(std::uint64_t x, std::uint64_t y, std::uint64_t channel)
{
    return static_cast<std::uint8_t>(x * 7 + y * 13 + channel * 50);
}

// An origin record with no parents, handed out by FakeExtractor::extension for the
// ViewOriginExtension id.
class FakeOrigin : public zelmar::ViewOriginExtension {
public:
    std::uint64_t uid() const override { return 4242; }
    std::uint64_t parentCount() const override { return 0; }
    std::shared_ptr<zelmar::ViewOriginExtension> parent(std::uint64_t) const override { return nullptr; }
    zelmar::ViewOriginKind originKind() const override { return zelmar::ViewOriginKind::FILE; }
    std::string name() const override { return kName + " Extractor"; }
};

// Wraps an in-memory view and adds an origin record and a metadata tree.
class FakeExtractor : public zelmar::ImageView {
public:
    // Reads the header, then decodes the full image at once into an owned in-memory view to which
    // every later read delegates. A bad header throws before any pixel memory is allocated.
    explicit FakeExtractor(const std::string& path)
    {
        std::ifstream in(path);
        std::string first;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        std::uint32_t channels = 0;
        // An empty or unreadable file fails here with a plain zelmar::Error rather than a decoding
        // error.
        if (!(in >> first)) {
            throw zelmar::Error("Cannot read " + path);
        }
        // "fail" is tested before the number parse, so the refusal message names the path, as the
        // loader tests expect.
        if (first == "fail") {
            throw quorvel::DecodingError(("fake decoder refused " + path).c_str());
        }
        width = std::stoull(first);
        // Height must follow, and channels must be 1 to 4; only the channel count is range-checked
        // here.
        if (!(in >> height >> channels) || channels < 1 || channels > 4) {
            throw quorvel::DecodingError("bad fake header");
        }
        // One unsigned 8-bit sample per channel, so each pixel takes as many bytes as it has
        // channels.
        const zelmar::DataType dataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, channels, 8);
        m_inner = zelmar::ImageViewFactory::allocate({width, height}, dataType);
        // The buffer is filled with channels interleaved, x fastest within a row and rows in order
        // of y. For "5 3 3" that is 45 bytes, and the first pixel is 0, 50, 100.
        auto* pixels = static_cast<std::uint8_t*>(m_inner->buffer());
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                for (std::uint32_t c = 0; c < channels; ++c) {
                    *pixels++ = fakePixel(x, y, c);
                }
            }
        }
        auto properties = zelmar::ImageProperties::fromDataType(dataType);
        // Three or four channels mean RGB, one or two mean grey. Two and four also carry alpha, so
        // 2 is grey plus alpha and 4 is RGB plus alpha.
        properties->imageInfo().setInterpretation(channels >= 3 ? zelmar::ImageInterpretation::RGB
                                                                : zelmar::ImageInterpretation::GRAYSCALE);
        properties->imageInfo().setAlpha(channels == 2 || channels == 4);
        m_properties = properties;
        // A fixed tree: a root holding a Camera node with Make and ISO values, and an empty XMP
        // node beside it.
        m_metadata = zelmar::MetadataNodeFactory::create("root", nullptr);
        auto child = zelmar::MetadataNodeFactory::create("Camera", nullptr);
        child->addChild(zelmar::MetadataNodeFactory::create("Make", std::make_shared<zelmar::VariantDataValue>("Fakon")));
        child->addChild(zelmar::MetadataNodeFactory::create("ISO", std::make_shared<zelmar::VariantDataValue>(400)));
        m_metadata->addChild(child);
        m_metadata->addChild(zelmar::MetadataNodeFactory::create("XMP", nullptr));
    }

    // Only the origin extension is offered; any other id throws with the id in the message.
    std::shared_ptr<zelmar::Extension> extension(std::uint64_t id) const override
    {
        if (id != zelmar::ViewOriginExtension::ID) {
            throw zelmar::Error("Extension " + std::to_string(id) + " not found");
        }
        return m_origin;
    }
    // Declares reading as the only capability.
    zelmar::FlagSet<zelmar::ImageCapability> capabilities() const override { return zelmar::ImageCapability::READ; }
    const zelmar::VectorX<std::uint64_t>& shape() const override { return m_inner->shape(); }
    zelmar::DataType dataType() const override { return m_inner->dataType(); }
    std::shared_ptr<const zelmar::ImageProperties> properties() const override { return m_properties; }
    std::shared_ptr<zelmar::MetadataNode> metadata() const override { return m_metadata; }
    void readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination) override
    {
        m_inner->readRegion(region, destination);
    }

private:
    std::shared_ptr<zelmar::ImageView> m_inner;
    std::shared_ptr<const zelmar::ImageProperties> m_properties;
    std::shared_ptr<zelmar::MetadataNode> m_metadata;
    // Each extractor gets its own origin object, built when the extractor is.
    std::shared_ptr<zelmar::Extension> m_origin = std::make_shared<FakeOrigin>();
};

// Writes one text line per call it receives, then the image, so the order in which the host called
// it can be read back from the file.
class FakeWriter : public zelmar::Writer {
public:
    // The file is opened and its first line written before the view is checked, so a view that
    // toImage does not turn into an image still leaves a file holding just "FAKE".
    FakeWriter(std::shared_ptr<zelmar::View> view, const std::string& path)
        : m_view(zelmar::ImageViewProvider::toImage(std::move(view))), m_out(path, std::ios::binary)
    {
        if (!m_out.is_open()) {
            throw zelmar::Error("Cannot open " + path);
        }
        m_out << "FAKE\n";
        if (!m_view) {
            throw quorvel::UnsupportedFormat("not an image");
        }
    }

    // Whole-image path: a single call writes the mode line and the full report.
    void write() override
    {
        m_out << "mode=whole\n";
        finish();
    }
    // Incremental path: writeInit, then any number of writeData calls that each leave a "data"
    // line, then writeFinish, which ends with the same report as write.
    void writeInit() override { m_out << "mode=incremental\ninit\n"; }
    void writeData() override { m_out << "data\n"; }
    void writeFinish() override { finish(); }
    std::string pluginName() const override { return kName; }
    std::string pluginVersion() const override { return kVersion; }
    // Options are logged in the order they are set, between the header line and the report. The
    // value's stored alternative decides the tag: int, real or other.
    void setOption(const std::string& key, std::shared_ptr<zelmar::VariantDataValue> value) override
    {
        // "bad" is refused before anything is written, so it leaves no option line.
        if (key == "bad") {
            throw zelmar::Error("Unknown option bad");
        }
        // "fail" only arms a failure for finish; the option is still logged below like any other.
        if (key == "fail") {
            m_fail = true;
        }
        const auto& storage = value->storage();
        if (std::holds_alternative<std::int64_t>(storage)) {
            m_out << "option " << key << "=int:" << std::get<std::int64_t>(storage) << "\n";
        } else if (std::holds_alternative<double>(storage)) {
            m_out << "option " << key << "=real:" << std::get<double>(storage) << "\n";
        } else {
            m_out << "option " << key << "=other\n";
        }
    }

private:
    void finish()
    {
        // Flushing first puts every line written so far on disk, even when the armed failure
        // throws next.
        m_out.flush();
        if (m_fail) {
            throw quorvel::EncodingError("fake encoder failed");
        }
        const auto& shape = m_view->shape();
        // For a 5×3 view whose data type counts 3 bytes, this buffer holds 45 bytes.
        std::vector<std::uint8_t> pixels(shape[0] * shape[1] * m_view->dataType().byteCount());
        m_view->readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(shape), pixels.data());
        const auto properties = m_view->properties();
        // Interpretation is written as the enum's integer and alpha as 1 or 0, since the stream is
        // not in boolalpha mode. The log level written is the one in force at this moment.
        m_out << "loglevel=" << g_level << "\n"
              << "shape=" << shape[0] << "x" << shape[1] << "\n"
              << "type=" << m_view->dataType().toString() << "\n"
              << "interpretation=" << static_cast<int>(properties->imageInfo().interpretation()) << "\n"
              << "alpha=" << properties->imageInfo().hasAlpha() << "\n"
              << "pixels\n";
        // The raw samples follow the "pixels" line with no separator or count; their length
        // follows from the shape and type lines.
        m_out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }

    std::shared_ptr<zelmar::ImageView> m_view;
    std::ofstream m_out;
    bool m_fail = false;
};

} // namespace

// Outside the anonymous namespace: the exported objects need types with linkage.
template <typename Base>
class FakePlugin : public Base {
public:
    // One body for both plug-in kinds: each exported object answers name, version, formats and
    // extensions from the shared constants.
    const std::string& name() const override { return kName; }
    const std::string& version() const override { return kVersion; }
    const std::list<std::string>& formats() const override { return kFormats; }
    const std::map<std::string, std::string>& extensions() const override { return kExtensions; }
    // Const, yet it changes the library-wide level that both exported objects read.
    void setLogLevel(int level) const override { g_level = level; }
    int logLevel() const override { return g_level; }
};

// extractorFromFile builds a FakeExtractor, so header errors and the "fail" refusal surface as
// exceptions from this call.
class FakeExtractorPlugin : public FakePlugin<harnix::ExtractorPlugin> {
public:
    std::shared_ptr<zelmar::View> extractorFromFile(const std::string& path) const override
    {
        return std::make_shared<FakeExtractor>(path);
    }
    // Reading through a data accessor is not offered; callers get UnsupportedOperation.
    std::shared_ptr<zelmar::View> extractorFromAccessor(std::shared_ptr<zelmar::DataAccess>,
                                                        const std::string&) const override
    {
        throw quorvel::UnsupportedOperation("no accessors");
    }
};

class FakeWriterPlugin : public FakePlugin<harnix::WriterPlugin> {
public:
#ifdef FAKE_WRITER_INTERFACE
    // Only when built with FAKE_WRITER_INTERFACE does the writer object report that macro's value
    // as its interface version.
    int interfaceVersion() const override { return FAKE_WRITER_INTERFACE; }
#endif
    // The constructor opens the file and writes the first line, so a path that cannot be opened
    // throws from this call, before any write method runs.
    std::shared_ptr<zelmar::Writer> writerToFile(std::shared_ptr<zelmar::View> view,
                                                 const std::string& path) const override
    {
        return std::make_shared<FakeWriter>(std::move(view), path);
    }
    // Writing to a data accessor is refused in the same way as reading from one.
    std::shared_ptr<zelmar::Writer> writerToAccessor(std::shared_ptr<zelmar::View>, std::shared_ptr<zelmar::DataAccess>,
                                                     const std::string&) const override
    {
        throw quorvel::UnsupportedOperation("no accessors");
    }
};

// The loader expects these two exported names. A build with FAKE_WITHOUT_WRITER lacks
// g_writerPlugin and is refused on load.
QUORVEL_PLUGIN_EXPORT FakeExtractorPlugin g_extractorPlugin;
#ifndef FAKE_WITHOUT_WRITER
QUORVEL_PLUGIN_EXPORT FakeWriterPlugin g_writerPlugin;
#endif

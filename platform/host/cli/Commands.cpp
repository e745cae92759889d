/*
 * Carries out the three commands of the host program: runInfo loads one plug-in library and prints
 * both of its plug-in objects, runProbe opens an image and prints what its view reports, and
 * runConvert reads an image or a region of it into memory and writes it in the format the output's
 * extension selects. Netpbm files go through the host's own reader and writer; everything else
 * goes through the registry, which loads the plug-in folder only when some file needs it.
 * Command-line text is turned into a region and typed options before any file is opened; malformed
 * text raises UsageError, while failing files and plug-ins raise zelmar::Error.
 */
#include "Commands.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <type_traits>
#include <variant>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Metadata.h>
#include <zelmar/Region.h>
#include <zelmar/Variant.h>

#include "Netpbm.h"
#include "PendingOutput.h"

namespace quorvel::host {

namespace {

namespace fs = std::filesystem;

using Region = zelmar::RegionX<std::uint64_t>;

// Returns the extension without its dot, lower-cased byte by byte, so "photo.JPG" gives "jpg" and
// a path without one gives an empty string.
std::string lowerExtension(const std::string& path)
{
    std::string extension = fs::path(path).extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The registry is searched by extension, so a path without one cannot be matched to any plug-in.
std::string requireExtension(const std::string& path)
{
    std::string extension = lowerExtension(path);
    if (extension.empty()) {
        throw zelmar::Error("Cannot tell the format of " + path + ": it has no file extension");
    }
    return extension;
}

// True only when the whole text is one number of type T: "12" passes, while "", " 12", "+12" and
// "12px" fail, as does "-1" for an unsigned T; a value out of T's range sets ec and fails too.
template <typename T>
bool parseWhole(const std::string& text, T& value)
{
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    return !text.empty() && result.ec == std::errc() && result.ptr == end;
}

Region parseRegion(const std::string& text)
{
    std::uint64_t values[4] = {};
    std::size_t start = 0;
    bool valid = true;
    // A comma must follow each of the first three values and none may remain after the fourth, so
    // "1,2,3" fails at the third value and "1,2,3,4,5" at the fourth.
    for (int i = 0; i < 4 && valid; ++i) {
        const std::size_t comma = text.find(',', start);
        const bool last = i == 3;
        if (last != (comma == std::string::npos)) {
            valid = false;
            break;
        }
        valid = parseWhole(text.substr(start, last ? std::string::npos : comma - start), values[i]);
        start = comma + 1;
    }
    // Zero width or height is refused here, so every region reaching readIntoMemory covers at
    // least one pixel.
    if (!valid || values[2] == 0 || values[3] == 0) {
        throw UsageError("--region needs X,Y,W,H as whole numbers with W and H above 0, not \"" + text + "\"");
    }
    // "10,20,30,40" gives origin (10, 20) and size 30 by 40.
    return Region({values[0], values[1]}, {values[2], values[3]});
}

struct Option {
    std::string key;
    std::shared_ptr<zelmar::VariantDataValue> value;
};

// Integers are tried first, so "90" stays an int64 while "0.5" and "1e3" become doubles; the key
// ends at the first '=', so "a=b=c" gives key "a" and value "b=c".
Option parseOption(const std::string& text)
{
    const std::size_t equals = text.find('=');
    // "=5" and "quality" are refused here; "quality=" passes and fails below, because an empty
    // value parses as neither number.
    if (equals == 0 || equals == std::string::npos) {
        throw UsageError("--option needs KEY=VALUE, not \"" + text + "\"");
    }
    const std::string key = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    std::int64_t integer = 0;
    if (parseWhole(value, integer)) {
        return {key, std::make_shared<zelmar::VariantDataValue>(integer)};
    }
    // Infinities and NaN would slip through a writer's range checks.
    double real = 0;
    // from_chars accepts "inf" and "nan", which isfinite then turns away.
    if (parseWhole(value, real) && std::isfinite(real)) {
        return {key, std::make_shared<zelmar::VariantDataValue>(real)};
    }
    throw UsageError("Value of option " + key + " is neither an integer nor a finite real number: \"" + value + "\"");
}

std::string joined(const std::list<std::string>& items)
{
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Each extension is shown with its format, for example "jpg (JPEG)", in the order extensions()
// yields them.
void printPlugin(const harnix::Plugin& plugin, const char* title, std::ostream& out)
{
    std::string extensions;
    for (const auto& [extension, format] : plugin.extensions()) {
        extensions += (extensions.empty() ? "" : ", ") + extension + " (" + format + ")";
    }
    out << title << ":\n"
        << "  name: " << plugin.name() << "\n"
        << "  version: " << plugin.version() << "\n"
        << "  interface version: " << plugin.interfaceVersion() << "\n"
        << "  formats: " << joined(plugin.formats()) << "\n"
        << "  extensions: " << extensions << "\n";
}

std::string interpretationName(zelmar::ImageInterpretation interpretation)
{
    switch (interpretation) {
    case zelmar::ImageInterpretation::UNDEFINED:
        return "none";
    case zelmar::ImageInterpretation::GRAYSCALE:
        return "GRAYSCALE";
    case zelmar::ImageInterpretation::RGB:
        return "RGB";
    case zelmar::ImageInterpretation::YUV:
        return "YUV";
    }
    // Values beyond the four named ones print as their number.
    return std::to_string(static_cast<int>(interpretation));
}

std::string originKindName(zelmar::ViewOriginKind kind)
{
    static const char* const names[] = {"NONE", "MEMORY", "FILE", "STREAM", "NETWORK", "GENERATED", "MIXED"};
    const auto index = static_cast<std::int32_t>(kind);
    const std::string number = std::to_string(index);
    // Index 2 gives "FILE (2)"; anything outside 0 to 6 prints just the number.
    return index >= 0 && index < 7 ? std::string(names[index]) + " (" + number + ")" : number;
}

std::string capabilityNames(zelmar::FlagSet<zelmar::ImageCapability> capabilities)
{
    std::string text;
    if (capabilities.has(zelmar::ImageCapability::READ)) {
        text = "READ";
    }
    if (capabilities.has(zelmar::ImageCapability::WRITE)) {
        text += text.empty() ? "WRITE" : ", WRITE";
    }
    const auto known = static_cast<std::uint64_t>(zelmar::ImageCapability::READ) |
                       static_cast<std::uint64_t>(zelmar::ImageCapability::WRITE);
    // Bits other than READ and WRITE are printed together as one decimal number; with no bits at
    // all the result is "none".
    if ((capabilities.bits() & ~known) != 0) {
        text += (text.empty() ? "" : ", ") + std::to_string(capabilities.bits() & ~known);
    }
    return text.empty() ? "none" : text;
}

std::string valueText(const zelmar::VariantDataValue& value)
{
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return "";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return "\"" + v + "\"";
            } else {
                // to_string prints doubles with six decimals, so 0.5 shows as "0.500000".
                return std::to_string(v);
            }
        },
        value.storage());
}

void printMetadata(const zelmar::MetadataNode& node, std::size_t depth, std::ostream& out)
{
    // Two spaces per level, starting at two, so the root sits two spaces in under "metadata:" and
    // its children four.
    out << std::string(2 * (depth + 1), ' ') << node.name();
    if (node.value() && !node.value()->empty()) {
        out << " = " << valueText(*node.value());
    }
    out << "\n";
    for (std::size_t i = 0; i < node.childCount(); ++i) {
        printMetadata(*node.child(i), depth + 1, out);
    }
}

// Callers index shape[0] and shape[1], so anything but a single two-dimensional image is refused
// here.
std::shared_ptr<zelmar::ImageView> asImage(std::shared_ptr<zelmar::View> view, const std::string& path)
{
    auto image = zelmar::ImageViewProvider::toImage(std::move(view));
    if (!image) {
        throw zelmar::Error(path + " does not hold a single image");
    }
    if (image->dimensionCount() != 2) {
        throw zelmar::Error(path + " is not a two-dimensional image");
    }
    return image;
}

std::string pluginFolderOf(const std::string& requested)
{
    return requested.empty() ? PluginRegistry::defaultFolder() : requested;
}

// Netpbm files the program reads itself; anything else goes to the plug-in
// whose extensions() names the file's extension.
std::shared_ptr<zelmar::ImageView> openInput(const PluginRegistry& registry, const std::string& input,
                                             const std::string& folder)
{
    // Netpbm input never touches the registry, which is why runProbe and runConvert may leave the
    // plug-in folder unloaded.
    if (netpbmKindOf(input)) {
        return readNetpbmFile(input);
    }
    const std::string extension = requireExtension(input);
    const harnix::ExtractorPlugin* plugin = registry.extractorFor(extension);
    if (plugin == nullptr) {
        throw zelmar::Error("No plug-in in " + folder + " reads ." + extension + " files");
    }
    return asImage(plugin->extractorFromFile(input), input);
}

// The region's pixels in memory, described as the input describes its own.
// An input already in memory is taken whole as it is, not copied.
std::shared_ptr<zelmar::ImageView> readIntoMemory(std::shared_ptr<zelmar::ImageView> input,
                                                  const std::optional<Region>& requested, const std::string& path)
{
    const auto& shape = input->shape();
    const Region full = Region::createFullRegion(shape);
    const Region region = requested.value_or(full);
    // A region running past the image, such as 40,0,30,10 on a 64x48 image, fails with both the
    // region and the image size in the message.
    if (!full.contains(region)) {
        throw zelmar::Error("Region " + std::to_string(region.origin()[0]) + "," + std::to_string(region.origin()[1]) +
                            "," + std::to_string(region.size()[0]) + "," + std::to_string(region.size()[1]) +
                            " lies outside the " + std::to_string(shape[0]) + "x" + std::to_string(shape[1]) +
                            " image of " + path);
    }
    // Taking the input whole is possible only when it already exposes its pixels in memory; a
    // cropped region always gets a fresh buffer.
    if (region == full && input->bufferReadOnly() != nullptr) {
        return input;
    }
    const zelmar::DataType dataType = input->dataType();
    auto memory = zelmar::ImageViewFactory::allocate(region.size(), dataType);
    auto properties = zelmar::ImageProperties::fromDataType(dataType);
    if (const auto source = input->properties()) {
        properties->imageInfo().setInterpretation(source->imageInfo().interpretation());
        properties->imageInfo().setAlpha(source->imageInfo().hasAlpha());
        properties->imageInfo().setBitDepth(source->imageInfo().bitDepth());
    }
    memory->setProperties(properties);
    // A 30 by 40 region of a 3-byte type needs 3600 bytes.
    const std::uint64_t bytes = region.elementCount() * dataType.byteCount();
    // Checked before readRegion so it never receives a buffer smaller than the region.
    if (memory->buffer() == nullptr || memory->bufferSize() < bytes) {
        throw zelmar::Error("In-memory image has no room for the pixels of " + path);
    }
    input->readRegion(region, memory->buffer());
    return memory;
}

// Writes into `path`, naming the requested output in messages of its own.
void writeOutput(const PluginRegistry& registry, std::shared_ptr<zelmar::ImageView> image,
                 const ConvertRequest& request, const std::vector<Option>& options, const std::string& folder,
                 const std::string& path)
{
    // The Netpbm kind comes from the requested name, while the bytes go to `path`, which may be a
    // different file.
    if (const auto kind = netpbmKindOf(request.output)) {
        writeNetpbmFile(*image, *kind, path, request.output);
        return;
    }
    const std::string extension = requireExtension(request.output);
    const harnix::WriterPlugin* plugin = registry.writerFor(extension);
    if (plugin == nullptr) {
        throw zelmar::Error("No plug-in in " + folder + " writes ." + extension + " files");
    }
    auto writer = plugin->writerToFile(std::move(image), path);
    // Options are applied in command-line order and all before the first write call.
    for (const Option& option : options) {
        writer->setOption(option.key, option.value);
    }
    // The three stages run in this order, which is the only order this host uses for an
    // incremental write.
    if (request.incremental) {
        writer->writeInit();
        writer->writeData();
        writer->writeFinish();
    } else {
        writer->write();
    }
}

} // namespace

void runInfo(PluginRegistry& registry, const std::string& pluginPath, std::ostream& out)
{
    const PluginLibrary& library = registry.loadFile(pluginPath);
    out << "Plug-in library: " << library.path() << "\n";
    printPlugin(library.extractorPlugin(), "Extractor plug-in", out);
    printPlugin(library.writerPlugin(), "Writer plug-in", out);
}

void runProbe(PluginRegistry& registry, const ProbeRequest& request, std::ostream& out)
{
    std::string folder;
    // Plug-ins are loaded only when the input is not Netpbm.
    if (!netpbmKindOf(request.input)) {
        folder = pluginFolderOf(request.pluginFolder);
        registry.loadFolder(folder);
        registry.setLogLevel(kDefaultLogLevel);
    }
    const auto image = openInput(registry, request.input, folder);

    const auto& shape = image->shape();
    out << "shape: " << shape[0] << " x " << shape[1] << "\n";
    out << "data type: " << image->dataType().toString() << "\n";
    if (const auto properties = image->properties()) {
        const auto& info = properties->imageInfo();
        out << "interpretation: " << interpretationName(info.interpretation()) << "\n";
        out << "alpha: " << (info.hasAlpha() ? "yes" : "no") << "\n";
        out << "bit depth: " << info.bitDepth() << "\n";
    } else {
        out << "properties: none\n";
    }
    out << "capabilities: " << capabilityNames(image->capabilities()) << "\n";
    if (const auto origin = image->viewOrigin()) {
        out << "origin: uid " << origin->uid() << ", kind " << originKindName(origin->originKind()) << ", name \""
            << origin->name() << "\"\n";
    } else {
        out << "origin: none\n";
    }
    if (const auto metadata = image->metadata()) {
        out << "metadata:\n";
        printMetadata(*metadata, 0, out);
    } else {
        out << "metadata: none\n";
    }
}

void runConvert(PluginRegistry& registry, const ConvertRequest& request)
{
    std::optional<Region> region;
    // Region and options are parsed before any plug-in is loaded or file opened, so bad text fails
    // without touching the disk.
    if (request.region) {
        region = parseRegion(*request.region);
    }
    std::vector<Option> options;
    for (const std::string& text : request.options) {
        options.push_back(parseOption(text));
    }
    const bool netpbmOut = netpbmKindOf(request.output).has_value();
    // Netpbm output is written by the host itself, which has no options and no incremental mode.
    if (netpbmOut && !options.empty()) {
        throw UsageError("Netpbm output takes no --option");
    }
    if (netpbmOut && request.incremental) {
        throw UsageError("Netpbm output is always written at once; --incremental needs a plug-in writer");
    }

    std::string folder;
    // The folder is skipped only when both input and output are Netpbm.
    if (!netpbmKindOf(request.input) || !netpbmOut) {
        folder = pluginFolderOf(request.pluginFolder);
        registry.loadFolder(folder);
        registry.setLogLevel(request.logLevel.value_or(kDefaultLogLevel));
    }
    if (!netpbmOut) {
        // The writer is checked before the input is read, so a missing one fails without the read.
        const std::string extension = requireExtension(request.output);
        if (registry.writerFor(extension) == nullptr) {
            throw zelmar::Error("No plug-in in " + folder + " writes ." + extension + " files");
        }
    }

    // The input is read completely and released before anything of the output
    // is touched, so that even converting a file onto itself reads intact data.
    std::shared_ptr<zelmar::ImageView> image;
    {
        auto input = openInput(registry, request.input, folder);
        image = readIntoMemory(std::move(input), region, request.input);
    }

    // An existing output is replaced only by a complete new one; whatever fails
    // before that leaves it as it was and removes the new file.
    PendingOutput output(request.output);
    // commit is reached only when writeOutput returns; an exception skips it and leaves
    // PendingOutput to undo the new file.
    writeOutput(registry, std::move(image), request, options, folder, output.path());
    output.commit();
}

} // namespace quorvel::host

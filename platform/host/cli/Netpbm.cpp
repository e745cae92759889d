/*
 * Reads and writes binary 8-bit netpbm images: P5 grey, P6 RGB and P7 (PAM) with 1 to 4 channels.
 * Reading checks the magic and parses either the whitespace-separated P5/P6 header or the keyword
 * lines of P7 into a Header. It checks that header against the fixed layout table, sizes the
 * raster with overflow-checked products, then fills a view from zelmar's factory. A stream that
 * can report its remaining length is checked before anything is allocated; any other stream is
 * first read into a vector that grows in chunks. Writing validates the view before producing any
 * output.
 */
#include "Netpbm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <vector>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>

namespace quorvel::host {

namespace {

// Each header number is capped at the 32-bit maximum. Products of these numbers can still exceed
// 64 bits, so rasterBytes checks them anyway.
constexpr std::uint64_t kMaxHeaderNumber = std::numeric_limits<std::uint32_t>::max();
// A PAM header line may hold 1024 characters; adding the 1025th throws. Without this cap, input
// with no newline would grow the line without limit.
constexpr std::size_t kMaxPamLine = 1024;
// First chunk size for readRasterGrowing; later chunks grow with the data already read.
constexpr std::size_t kReadChunk = std::size_t(1) << 20;

// Takes an int so that EOF (-1) from istream::get is never taken as whitespace.
bool isNetpbmSpace(int c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

[[noreturn]] void truncatedHeader(const std::string& name)
{
    throw zelmar::Error("Truncated netpbm header in " + name);
}

[[noreturn]] void invalidHeader(const std::string& name, const std::string& detail)
{
    throw zelmar::Error("Invalid netpbm header in " + name + ": " + detail);
}

// Parses digits only, bounded so that later products are checked, not wrapped.
std::uint64_t parseHeaderNumber(const std::string& text, const std::string& what, const std::string& name)
{
    // At most 10 digits keeps std::stoull from overflowing. A 10-digit value above the cap, such
    // as "4294967296", passes this test and is refused by the next check.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        invalidHeader(name, "bad " + what + " \"" + text + "\"");
    }
    const std::uint64_t value = std::stoull(text);
    if (value > kMaxHeaderNumber) {
        invalidHeader(name, what + " " + text + " is too large");
    }
    return value;
}

// One number of a P5/P6 header, after whitespace and comments.
std::uint64_t readPlainNumber(std::istream& in, const std::string& what, const std::string& name)
{
    // Skips whitespace and any number of comments; a comment runs to the next '\n' or '\r'.
    int c = in.get();
    for (;;) {
        if (c == '#') {
            while (c != '\n' && c != '\r' && c != EOF) {
                c = in.get();
            }
        } else if (!isNetpbmSpace(c)) {
            break;
        }
        c = in.get();
    }
    if (c == EOF) {
        truncatedHeader(name);
    }
    std::string digits;
    // Collects up to 11 digits, one more than parseHeaderNumber allows, so an over-long number is
    // reported as bad rather than silently cut.
    while (std::isdigit(c) && digits.size() <= 10) {
        digits.push_back(static_cast<char>(c));
        c = in.get();
    }
    if (digits.empty()) {
        invalidHeader(name, "expected the " + what);
    }
    // A number must be followed by something, so a stream ending right after the maxval counts as
    // truncated.
    if (c == EOF) {
        truncatedHeader(name);
    }
    // A trailing non-delimiter is attached to the digits, so "12x" fails as bad "12x" instead of
    // reading as 12.
    if (!isNetpbmSpace(c) && c != '#') {
        digits.push_back(static_cast<char>(c));
    }
    // Puts the terminator back for the next number or for readPlainHeader's single-separator
    // check.
    in.unget();
    return parseHeaderNumber(digits, what, name);
}

struct Header {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t depth = 0;
    std::uint64_t maxval = 0;
    std::string tupleType;
};

// `depth` comes from the magic: 1 for P5, 3 for P6. These formats carry no depth field.
Header readPlainHeader(std::istream& in, std::uint64_t depth, const std::string& name)
{
    Header header;
    header.depth = depth;
    header.width = readPlainNumber(in, "width", name);
    header.height = readPlainNumber(in, "height", name);
    header.maxval = readPlainNumber(in, "maxval", name);
    // Exactly one whitespace character, or a comment ending in one, separates
    // the header from the raster.
    int c = in.get();
    // When a comment follows the maxval, the newline that ends it serves as the separator.
    if (c == '#') {
        while (c != '\n' && c != '\r' && c != EOF) {
            c = in.get();
        }
    }
    if (c == EOF) {
        truncatedHeader(name);
    }
    if (!isNetpbmSpace(c)) {
        invalidHeader(name, "no whitespace after the maxval");
    }
    return header;
}

std::string trim(const std::string& text)
{
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && isNetpbmSpace(static_cast<unsigned char>(text[first]))) {
        ++first;
    }
    while (last > first && isNetpbmSpace(static_cast<unsigned char>(text[last - 1]))) {
        --last;
    }
    return text.substr(first, last - first);
}

Header readPamHeader(std::istream& in, const std::string& name)
{
    Header header;
    bool seen[4] = {false, false, false, false};
    // `seen`, `fields` and `keys` are parallel arrays: a key's position in `keys` selects the
    // field it sets.
    std::uint64_t* fields[4] = {&header.width, &header.height, &header.depth, &header.maxval};
    static const char* const keys[4] = {"WIDTH", "HEIGHT", "DEPTH", "MAXVAL"};

    // The magic must end its line; only the following lines are parsed as keyword lines.
    const int afterMagic = in.get();
    if (afterMagic == EOF) {
        truncatedHeader(name);
    }
    if (afterMagic != '\n' && afterMagic != '\r') {
        invalidHeader(name, "no line end after P7");
    }
    for (;;) {
        std::string line;
        int c = in.get();
        // Lines end at '\n' only. A '\r' before it is removed by trim, which treats '\r' as
        // whitespace.
        while (c != '\n' && c != EOF) {
            if (line.size() == kMaxPamLine) {
                invalidHeader(name, "header line too long");
            }
            line.push_back(static_cast<char>(c));
            c = in.get();
        }
        // EOF before ENDHDR's line ends is truncation, even partway through a line.
        if (c == EOF) {
            truncatedHeader(name);
        }
        line = trim(line);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // With no space, find_first_of returns npos and min clamps it to the line size, giving an
        // empty value. For "WIDTH 640", split is 5, key "WIDTH" and value "640".
        const std::size_t split = std::min(line.size(), line.find_first_of(" \t\v\f\r"));
        const std::string key = line.substr(0, split);
        const std::string value = trim(line.substr(split));
        // Keys are case-sensitive. Anything after ENDHDR on its line is ignored.
        if (key == "ENDHDR") {
            break;
        }
        if (key == "TUPLTYPE") {
            // Repeated TUPLTYPE lines are joined with one space. "RGB" then "ALPHA" becomes "RGB
            // ALPHA", which checkHeader later refuses because it does not match "RGB_ALPHA".
            header.tupleType += header.tupleType.empty() ? value : " " + value;
            continue;
        }
        // Index 4 means the key is not in `keys`.
        const auto index = std::find(keys, keys + 4, key) - keys;
        if (index == 4) {
            invalidHeader(name, "unknown header line \"" + line + "\"");
        }
        if (seen[index]) {
            invalidHeader(name, key + " given twice");
        }
        seen[index] = true;
        *fields[index] = parseHeaderNumber(value, key, name);
    }
    for (int i = 0; i < 4; ++i) {
        if (!seen[i]) {
            invalidHeader(name, std::string(keys[i]) + " missing");
        }
    }
    return header;
}

struct Layout {
    std::uint32_t channels;
    zelmar::ImageInterpretation interpretation;
    bool alpha;
    const char* tupleType;
};

// Indexed by depth minus one. The writer uses the same table for its TUPLTYPE line.
const Layout kLayouts[4] = {
    {1, zelmar::ImageInterpretation::GRAYSCALE, false, "GRAYSCALE"},
    {2, zelmar::ImageInterpretation::GRAYSCALE, true, "GRAYSCALE_ALPHA"},
    {3, zelmar::ImageInterpretation::RGB, false, "RGB"},
    {4, zelmar::ImageInterpretation::RGB, true, "RGB_ALPHA"},
};

const Layout& checkHeader(const Header& header, bool pam, const std::string& name)
{
    if (header.width == 0 || header.height == 0) {
        invalidHeader(name, "the image has no pixels");
    }
    if (header.maxval != 255) {
        throw zelmar::Error("Unsupported maxval " + std::to_string(header.maxval) + " in " + name +
                            ": only 8-bit images (maxval 255) are supported");
    }
    // P5 and P6 fix the depth at 1 or 3, so only a PAM header can fail here. This check must come
    // before kLayouts is indexed.
    if (header.depth < 1 || header.depth > 4) {
        throw zelmar::Error("Unsupported depth " + std::to_string(header.depth) + " in " + name +
                            ": 1 to 4 channels are supported");
    }
    const Layout& layout = kLayouts[header.depth - 1];
    // Without a TUPLTYPE the depth alone tells the layout.
    if (pam && !header.tupleType.empty() && header.tupleType != layout.tupleType) {
        throw zelmar::Error("Unsupported TUPLTYPE \"" + header.tupleType + "\" with depth " +
                            std::to_string(header.depth) + " in " + name);
    }
    return layout;
}

bool multiplyChecked(std::uint64_t a, std::uint64_t b, std::uint64_t& product)
{
    // Tests for overflow by division before multiplying. When `a` is 0 the product is 0. On
    // failure `product` is left untouched.
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
        return false;
    }
    product = a * b;
    return true;
}

// Returns the tightly packed size, width × channels × height. For example 640 × 3 × 480 gives
// 921600. It throws if a product overflows or the total exceeds half of size_t's range.
std::uint64_t rasterBytes(std::uint64_t width, std::uint64_t height, std::uint64_t channels, const std::string& name)
{
    std::uint64_t row = 0;
    std::uint64_t total = 0;
    if (!multiplyChecked(width, channels, row) || !multiplyChecked(row, height, total) ||
        total > std::numeric_limits<std::size_t>::max() / 2) {
        throw zelmar::Error("Image of " + name + " is too large");
    }
    return total;
}

[[noreturn]] void truncatedRaster(std::uint64_t expected, std::uint64_t found, const std::string& name)
{
    throw zelmar::Error("Truncated pixel data in " + name + ": " + std::to_string(expected) + " bytes expected, " +
                        std::to_string(found) + " found");
}

// Bytes from the read position to the end, for a stream that can tell.
std::optional<std::uint64_t> bytesLeft(std::istream& in, const std::string& name)
{
    std::streambuf* buffer = in.rdbuf();
    // Seeks relative to the current position to learn it. A stream that cannot seek, such as a
    // pipe, returns -1.
    const std::streampos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == std::streampos(-1)) {
        return std::nullopt;
    }
    const std::streampos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    // The position must be restored, or the raster would be read from the end of the stream.
    if (buffer->pubseekpos(here, std::ios::in) != here) {
        throw zelmar::Error("Cannot read " + name);
    }
    if (end == std::streampos(-1)) {
        return std::nullopt;
    }
    // A position already past the end counts as 0 bytes left.
    return end > here ? static_cast<std::uint64_t>(end - here) : 0;
}

// Reads `count` bytes of a raster of `total` bytes, of which `done` came before.
void readPart(std::istream& in, std::uint8_t* destination, std::uint64_t count, std::uint64_t done,
              std::uint64_t total, const std::string& name)
{
    in.read(reinterpret_cast<char*>(destination), static_cast<std::streamsize>(count));
    const auto got = static_cast<std::uint64_t>(in.gcount());
    if (got < count) {
        // bad() marks a real read error. Otherwise EOF came first, and the message reports the
        // bytes received so far, done + got.
        if (in.bad()) {
            throw zelmar::Error("Cannot read " + name);
        }
        truncatedRaster(total, done + got, name);
    }
}

// For a stream that cannot tell its length: grows only as far as data arrives,
// so a header that lies about the size cannot make us allocate what the
// stream does not hold.
std::vector<std::uint8_t> readRasterGrowing(std::istream& in, std::uint64_t bytes, const std::string& name)
{
    std::vector<std::uint8_t> data;
    while (data.size() < bytes) {
        const std::size_t have = data.size();
        // Each chunk is at least kReadChunk and at most the size already held, so the vector
        // roughly doubles. For 5 MiB, the size after each step is 1, 2, 4, then 5 MiB.
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(bytes - have, std::max(kReadChunk, have)));
        data.resize(have + chunk);
        readPart(in, data.data() + have, chunk, have, bytes, name);
    }
    return data;
}

} // namespace

std::optional<NetpbmKind> netpbmKindOf(const std::string& path)
{
    // Only a dot after the last slash starts an extension. "dir.v2/image" has none, "a.PPM" gives
    // PPM, and "file." gives an empty extension and no kind.
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::nullopt;
    }
    const std::string extension = lowerCase(path.substr(dot + 1));
    if (extension == "pgm") {
        return NetpbmKind::PGM;
    }
    if (extension == "ppm") {
        return NetpbmKind::PPM;
    }
    if (extension == "pam") {
        return NetpbmKind::PAM;
    }
    return std::nullopt;
}

std::shared_ptr<zelmar::ImageView> readNetpbm(std::istream& in, const std::string& name)
{
    const int p = in.get();
    const int digit = in.get();
    if (p != 'P' || (digit != '5' && digit != '6' && digit != '7')) {
        // Distinguishes a read error from content that is not P5/P6/P7; an empty stream falls in
        // the latter case.
        if (in.bad()) {
            throw zelmar::Error("Cannot read " + name);
        }
        throw zelmar::Error(name + " is not a P5, P6 or P7 netpbm image");
    }
    const bool pam = digit == '7';
    const Header header = pam ? readPamHeader(in, name) : readPlainHeader(in, digit == '5' ? 1 : 3, name);
    const Layout& layout = checkHeader(header, pam, name);

    const std::uint64_t bytes = rasterBytes(header.width, header.height, layout.channels, name);
    // The pixels go straight into the view, allocated once the stream shows it holds them.
    const std::optional<std::uint64_t> left = bytesLeft(in, name);
    std::vector<std::uint8_t> raster;
    // Without a known length, the whole raster is read into a temporary first and copied into the
    // view afterwards.
    if (!left) {
        raster = readRasterGrowing(in, bytes, name);
    } else if (*left < bytes) {
        truncatedRaster(bytes, *left, name);
    }

    const zelmar::DataType dataType(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, layout.channels, 8);
    // The shape is {width, height}. writeNetpbm reads shape[0] and shape[1] the same way.
    auto view = zelmar::ImageViewFactory::allocate(zelmar::VectorX<std::uint64_t>{header.width, header.height}, dataType);
    // The raster is copied as one packed block, so the view's buffer must hold at least `bytes`.
    if (view->buffer() == nullptr || view->bufferSize() < bytes) {
        throw zelmar::Error("In-memory image of " + name + " has no room for its pixels");
    }
    auto* pixels = static_cast<std::uint8_t*>(view->buffer());
    if (left) {
        // Reads exactly `bytes` straight into the view; any bytes after the raster stay unread.
        readPart(in, pixels, bytes, 0, bytes, name);
    } else {
        std::memcpy(pixels, raster.data(), raster.size());
    }
    auto properties = zelmar::ImageProperties::fromDataType(dataType);
    properties->imageInfo().setInterpretation(layout.interpretation);
    properties->imageInfo().setAlpha(layout.alpha);
    properties->imageInfo().setBitDepth(8);
    view->setProperties(properties);
    return view;
}

std::shared_ptr<zelmar::ImageView> readNetpbmFile(const std::string& path)
{
    // Binary mode keeps raster bytes from any newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) {
        throw zelmar::Error("Cannot open " + path + ": " + std::strerror(errno));
    }
    return readNetpbm(in, path);
}

namespace {

// Checked before the output is opened, so that a refused view leaves no file behind.
std::uint32_t checkWritable(const zelmar::ImageView& view, NetpbmKind kind, const std::string& name)
{
    if (view.dimensionCount() != 2) {
        throw zelmar::Error("Netpbm output " + name + " needs a two-dimensional image");
    }
    const zelmar::DataType dataType = view.dataType();
    if (dataType.primitiveType() != zelmar::PrimitiveTypeId::UNSIGNED_INTEGER || dataType.bitDepth() != 8) {
        throw zelmar::Error("Netpbm output " + name + " needs unsigned 8-bit samples, the image has " +
                            dataType.toString());
    }
    const std::uint32_t channels = dataType.elementCount();
    const std::string count = std::to_string(channels);
    // For PGM and PPM the exact count is tested here. The 1-to-4 test below then only narrows PAM.
    if (kind == NetpbmKind::PGM && channels != 1) {
        throw zelmar::Error("PGM output " + name + " needs 1 channel, the image has " + count);
    }
    if (kind == NetpbmKind::PPM && channels != 3) {
        throw zelmar::Error("PPM output " + name + " needs 3 channels, the image has " + count);
    }
    if (channels < 1 || channels > 4) {
        throw zelmar::Error("PAM output " + name + " needs 1 to 4 channels, the image has " + count);
    }
    return channels;
}

} // namespace

void writeNetpbm(zelmar::ImageView& view, NetpbmKind kind, std::ostream& out, const std::string& name)
{
    // Runs again here because writeNetpbm can be called without writeNetpbmFile.
    const std::uint32_t channels = checkWritable(view, kind, name);
    const auto& shape = view.shape();
    const std::uint64_t bytes = rasterBytes(shape[0], shape[1], channels, name);
    const void* pixels = view.bufferReadOnly();
    std::vector<std::uint8_t> copy;
    // When there is no direct buffer, or its size differs from the packed size, the full region is
    // read into a packed copy.
    if (pixels == nullptr || view.bufferSize() != bytes) {
        copy.resize(static_cast<std::size_t>(bytes));
        view.readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(shape), copy.data());
        pixels = copy.data();
    }

    const std::string size = std::to_string(shape[0]) + " " + std::to_string(shape[1]);
    switch (kind) {
    case NetpbmKind::PGM:
        // A single '\n' after 255 is the one separator readPlainHeader expects before the raster.
        out << "P5\n" << size << "\n255\n";
        break;
    case NetpbmKind::PPM:
        out << "P6\n" << size << "\n255\n";
        break;
    case NetpbmKind::PAM:
        out << "P7\nWIDTH " << shape[0] << "\nHEIGHT " << shape[1] << "\nDEPTH " << channels
            << "\nMAXVAL 255\nTUPLTYPE " << kLayouts[channels - 1].tupleType << "\nENDHDR\n";
        break;
    }
    out.write(static_cast<const char*>(pixels), static_cast<std::streamsize>(bytes));
    // Flushing before the check makes buffered write errors show up in good().
    out.flush();
    if (!out.good()) {
        throw zelmar::Error("Cannot write " + name);
    }
}

void writeNetpbmFile(zelmar::ImageView& view, NetpbmKind kind, const std::string& path)
{
    writeNetpbmFile(view, kind, path, path);
}

void writeNetpbmFile(zelmar::ImageView& view, NetpbmKind kind, const std::string& path, const std::string& name)
{
    // Checked before the ofstream truncates `path`, so a refused view leaves an existing file
    // intact.
    checkWritable(view, kind, name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) {
        throw zelmar::Error("Cannot open " + name + " for writing: " + std::strerror(errno));
    }
    writeNetpbm(view, kind, out, name);
    // Closing writes any remaining buffered data; a failure there shows in fail().
    out.close();
    if (out.fail()) {
        throw zelmar::Error("Cannot write " + name + ": " + std::strerror(errno));
    }
}

} // namespace quorvel::host

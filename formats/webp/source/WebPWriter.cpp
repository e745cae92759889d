/*
 * Encodes one image view into a WebP stream through libwebp. The constructor checks the format,
 * the output and the data type, and sets a lossless default configuration that setOption may
 * change. writeInit, writeData and writeFinish must then run in that order, tracked by m_state,
 * and write runs all three. writeData rebuilds the WebPPicture from the input view, fills it as
 * packed ARGB, as YUV planes or as grayscale with neutral chroma, and hands it to WebPEncode. The
 * encoder pushes its bytes through streamWriter into m_output, and an exception thrown there is
 * carried back through PendingWriteError and rethrown after WebPEncode returns.
 */
#include "WebPWriter.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include <zelmar/Error.h>
#include <zelmar/ImageViewFactory.h>

#include "Conversions.h"
#include "Errors.h"
#include "InternalPluginLogger.h"

namespace {

// libwebp's limit on either side of a picture.
constexpr std::uint64_t kMaxDimension = 16383;

// Maps libwebp's encoding error code to message text by its integer value; any value outside the
// listed cases gives "Unknown error".
const char* encodingErrorText(WebPEncodingError code)
{
    switch (static_cast<int>(code)) {
    case 1: return "memory error allocating objects";
    case 2: return "memory error while flushing bits";
    case 3: return "a pointer parameter is NULL";
    case 4: return "configuration is invalid";
    case 5: return "picture has invalid width/height";
    case 6: return "partition is bigger than 512k";
    case 7: return " partition is bigger than 16M";
    case 8: return "error while flushing bytes";
    case 9: return "file is bigger than 4G";
    case 10: return "abort request by user";
    case 11: return "list terminator.always last";
    default: return "Unknown error";
    }
}

zelmar::Error encodingError(WebPEncodingError code)
{
    return zelmar::Error(fmt::format("Error occured during encoding: '{}'", encodingErrorText(code)));
}

// Caps the value at INT_MAX instead of letting the cast wrap; a shape that large is rejected
// anyway by the dimension check in writeData.
int toIntClamped(std::uint64_t value)
{
    return static_cast<int>(std::min<std::uint64_t>(value, INT_MAX));
}

zelmar::ImageInfoProperty imageInfoOf(const zelmar::ImageView& view)
{
    // A view without properties reads as no interpretation and no alpha.
    const auto properties = view.properties();
    return properties ? properties->imageInfo() : zelmar::ImageInfoProperty();
}

// Reads the whole view into a buffer of four bytes per pixel, then walks it with a stride of
// SourceBytes, so a three-byte view fills only the front of that buffer. Each output pixel is
// stored as bytes B, G, R, A, which on a little-endian host reads as the 0xAARRGGBB word of
// libwebp's ARGB picture. Three-channel input gets an opaque alpha of 255.
template <std::size_t SourceBytes>
void packToArgb(std::shared_ptr<zelmar::ImageView> view, zelmar::Vector<std::uint8_t, 4>* destination)
{
    const auto region = zelmar::RegionX<std::uint64_t>::createFullRegion(view->shape());
    const std::uint64_t count = region.elementCount();
    std::vector<zelmar::Vector<std::uint8_t, 4>> pixels(count);
    view->readRegion(region, pixels.data());
    const auto* source = reinterpret_cast<const std::uint8_t*>(pixels.data());
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* pixel = source + i * SourceBytes;
        destination[i][0] = pixel[2];
        destination[i][1] = pixel[1];
        destination[i][2] = pixel[0];
        destination[i][3] = SourceBytes == 4 ? pixel[3] : 255;
    }
}

// Points the picture at the caller's slot for an exception thrown by the
// output stream while WebPEncode runs, and detaches it afterwards.
class PendingWriteError {
public:
    // Stores the address of m_error in user_data, where streamWriter looks for it; the destructor
    // clears it so that no later callback writes into an object that no longer exists.
    explicit PendingWriteError(WebPPicture& picture) : m_picture(picture) { m_picture.user_data = &m_error; }
    ~PendingWriteError() { m_picture.user_data = nullptr; }
    PendingWriteError(const PendingWriteError&) = delete;
    PendingWriteError& operator=(const PendingWriteError&) = delete;

    // Called right after WebPEncode so that the stream's own exception reaches the caller, rather
    // than libwebp's generic failure code.
    void rethrowIfAny()
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
    }

private:
    WebPPicture& m_picture;
    std::exception_ptr m_error;
};

} // namespace

void packRgbaToArgb(std::shared_ptr<zelmar::ImageView> view, zelmar::Vector<std::uint8_t, 4>* destination)
{
    packToArgb<4>(std::move(view), destination);
}

void packRgbToArgb(std::shared_ptr<zelmar::ImageView> view, zelmar::Vector<std::uint8_t, 4>* destination)
{
    packToArgb<3>(std::move(view), destination);
}

// Rejects, in this order: any format but WEBP; an accessor that gives no writable stream; a data
// type that is not unsigned with at most four channels of at most 8 bits; and an undefined
// interpretation with more than two channels.
WebPWriter::WebPWriter(std::shared_ptr<zelmar::View> view, std::shared_ptr<zelmar::DataAccess> accessor,
                       const std::string& format)
{
    if (format != "WEBP") {
        throw zelmar::InvalidArgument(fmt::format("Format {0} not supported by the plugin {1}", format, "Pellomar"));
    }
    m_output = asStreamAccess(std::move(accessor));
    if (!m_output) {
        throw quorvel::UnsupportedFormat("output storage does not have writing capabilities");
    }
    m_input = toReadableImage(std::move(view));

    const zelmar::DataType dataType = m_input->dataType();
    if (dataType.primitiveType() != zelmar::PrimitiveTypeId::UNSIGNED_INTEGER || dataType.elementCount() > 4 ||
        dataType.bitDepth() > 8) {
        throw quorvel::UnsupportedFormat(fmt::format("Unsupported data type {}", dataType.toString()).c_str());
    }
    if (imageInfoOf(*m_input).interpretation() == zelmar::ImageInterpretation::UNDEFINED &&
        dataType.elementCount() > 2) {
        throw zelmar::Error("Cannot determine colorspace to apply");
    }

    // Starts from libwebp's default preset at quality 60, then switches to lossless, method 3, and
    // compressed alpha at full alpha quality; setOption can change these before writeInit.
    if (!WebPConfigPreset(&m_config, WEBP_PRESET_DEFAULT, 60)) {
        throw zelmar::Error("Error at Webp configuration preset");
    }
    m_config.lossless = 1;
    m_config.method = 3;
    m_config.alpha_compression = 1;
    m_config.alpha_quality = 100;
}

// The file is opened before anything is checked.
WebPWriter::WebPWriter(std::shared_ptr<zelmar::View> view, const std::string& filePath)
    : WebPWriter(std::move(view), zelmar::StreamAccessFactory::openFileWrite(filePath), "WEBP")
{
}

WebPWriter::~WebPWriter()
{
    // Any state other than DONE means writeFinish did not complete, including a writer that was
    // never used; this is only logged.
    if (m_state != DONE) {
        pluginLog(spdlog::source_loc{"formats/webp/source/WebPWriter", 83, "WebPWriter::~WebPWriter"},
                  spdlog::level::warn, "WebPWriter not in DONE state, but will be destroyed");
    }
    // Only writeFinish frees the picture on the regular road; free what an
    // unfinished encode left in it.
    if (m_state == HEADER_WRITTEN || m_state == DATA_WRITTEN) {
        WebPPictureFree(&m_picture);
    }
}

// Qualified calls run this class's own steps in the required order. The first step that throws
// stops the rest and leaves m_state where it failed.
void WebPWriter::write()
{
    WebPWriter::writeInit();
    WebPWriter::writeData();
    WebPWriter::writeFinish();
}

// Returns false only when WebPPictureInit refuses, which libwebp does on a library version
// mismatch. custom_ptr points at the m_output member itself, so streamWriter sees a stream
// released by writeFinish as null.
bool WebPWriter::initPicture()
{
    if (!WebPPictureInit(&m_picture)) {
        return false;
    }
    const auto& shape = m_image->shape();
    m_picture.width = toIntClamped(shape[0]);
    m_picture.height = toIntClamped(shape[1]);
    m_picture.writer = &WebPWriter::streamWriter;
    m_picture.custom_ptr = &m_output;
    return true;
}

void WebPWriter::writeInit()
{
    // Valid only once, from CREATED; a second call throws before touching anything.
    if (m_state != CREATED) {
        throw quorvel::EncodingError("Calling writeInit() whereas header has already been written.");
    }
    m_image = m_input;
    // This is where out-of-range settings passed through setOption, such as a lossless value of 2,
    // are refused.
    if (!WebPValidateConfig(&m_config)) {
        throw zelmar::Error("Webp Configuration not correctly initialized");
    }
    if (!initPicture()) {
        throw zelmar::Error("Version Error - cannot initialize picture");
    }
    // Nothing has reached the stream yet; the state only records that the configuration and the
    // picture are ready.
    m_state = HEADER_WRITTEN;
}

void WebPWriter::writeData()
{
    if (m_state != HEADER_WRITTEN) {
        throw quorvel::EncodingError("Writing data whereas header has not been written yet.");
    }

    const auto& shape = m_input->shape();
    // Both sides must lie in 1..16383 before any pixel is read; a 20000 x 10 view fails here with
    // the bad-dimension message.
    if (shape[0] == 0 || shape[0] > kMaxDimension || shape[1] == 0 || shape[1] > kMaxDimension) {
        throw encodingError(VP8_ENC_ERROR_BAD_DIMENSION);
    }

    // Start from the state writeInit left, so that an attempt after a failed one
    // encodes the same image from the input view.
    WebPPictureFree(&m_picture);
    m_image = m_input;
    if (!initPicture()) {
        throw zelmar::Error("Version Error - cannot initialize picture");
    }

    const zelmar::ImageInfoProperty info = imageInfoOf(*m_image);
    const std::uint32_t channels = m_image->dataType().elementCount();
    const bool alpha = info.hasAlpha();
    bool channelsFit = false;
    // Checks the channel count against the interpretation and alpha. RGB needs exactly 3, or 4
    // with alpha; YUV needs at least that many; anything else is grayscale and needs at least 1,
    // or 2 with alpha. An RGB view flagged with alpha but holding only 3 channels is refused.
    switch (info.interpretation()) {
    case zelmar::ImageInterpretation::RGB: channelsFit = channels == (alpha ? 4u : 3u); break;
    case zelmar::ImageInterpretation::YUV: channelsFit = channels >= (alpha ? 4u : 3u); break;
    default: channelsFit = channels >= (alpha ? 2u : 1u); break;
    }
    if (!channelsFit) {
        throw quorvel::UnsupportedFormat(
            fmt::format("Unsupported data type {}", m_image->dataType().toString()).c_str());
    }

    switch (info.interpretation()) {
    case zelmar::ImageInterpretation::RGB: fillRgbPicture(); break;
    case zelmar::ImageInterpretation::YUV: fillYuvPicture(); break;
    default: fillGrayscalePicture(); break;
    }

    // The guard must live across WebPEncode until rethrowIfAny, so the exception slot is valid for
    // every streamWriter call. The state advances only after a successful encode; after a failure
    // it stays HEADER_WRITTEN and writeData can run again.
    PendingWriteError pending(m_picture);
    const int encoded = WebPEncode(&m_config, &m_picture);
    pending.rethrowIfAny();
    if (!encoded) {
        throw encodingError(m_picture.error_code);
    }
    m_state = DATA_WRITTEN;
}

void WebPWriter::writeFinish()
{
    // When called out of order, the output is still released before throwing; the picture is left
    // for the destructor to free.
    if (m_state != DATA_WRITTEN) {
        m_output.reset();
        throw quorvel::EncodingError("Finishing file whereas data have not been written yet.");
    }
    // Frees the picture, then releases the stream, the image and the planes it pointed into; DONE
    // stops the destructor from freeing the picture a second time.
    WebPPictureFree(&m_picture);
    m_output.reset();
    m_image.reset();
    m_yPlane.reset();
    m_uPlane.reset();
    m_vPlane.reset();
    m_state = DONE;
}

// Returns a fixed string with the same value as g_pluginName in PluginIdentity.h, which this file
// does not include.
std::string WebPWriter::pluginName() const
{
    return "Pellomar";
}

// Returns a fixed string with the same value as g_pluginVersion in PluginIdentity.h.
std::string WebPWriter::pluginVersion() const
{
    return "1.3.1";
}

void WebPWriter::setOption(const std::string& key, std::shared_ptr<zelmar::VariantDataValue> value)
{
    // Options are accepted only before writeInit, since writeInit validates the configuration and
    // it is used from then on.
    if (m_state != CREATED) {
        throw quorvel::EncodingError("Calling setOption whereas header has already been written.");
    }
    if (key == "lossless") {
        // Out of the int range it stays a value that writeInit refuses, never 0 or 1.
        const std::int64_t lossless = zelmar::VariantDataValueConverter::toInt64(value);
        m_config.lossless = static_cast<int>(std::clamp<std::int64_t>(lossless, INT_MIN, INT_MAX));
    } else if (key == "quality") {
        const double quality = zelmar::VariantDataValueConverter::toDouble(value);
        // Written as a negation so that NaN, for which both comparisons are false, is refused too.
        if (!(quality >= 0.0 && quality <= 100.0)) {
            throw zelmar::Error("Quality should be between 0 (lossy: smallest, lossless: fastest) and 100 (lossy: "
                                "largest, lossless: slowest/best)");
        }
        m_config.quality = static_cast<float>(quality);
    } else if (key == "method") {
        const std::int64_t method = zelmar::VariantDataValueConverter::toInt64(value);
        // Casting to unsigned turns negatives into huge values: -1 becomes 2^64-1 and fails the
        // same test as 7.
        if (static_cast<std::uint64_t>(method) > 6) {
            throw zelmar::Error("Method should be between 0 (fast) and 6 (slower-better)");
        }
        m_config.method = static_cast<int>(method);
    } else if (key == "alpha_compression") {
        // Any nonzero value turns alpha compression on; only 0 turns it off.
        m_config.alpha_compression = zelmar::VariantDataValueConverter::toInt64(value) != 0 ? 1 : 0;
    } else if (key == "alpha_quality") {
        const std::int64_t alphaQuality = zelmar::VariantDataValueConverter::toInt64(value);
        // The same unsigned cast as for method, so any negative value fails the test against 100.
        if (static_cast<std::uint64_t>(alphaQuality) > 100) {
            throw zelmar::Error("Alpha quality should be between 0 (smallest size) and 100 (lossless)");
        }
        m_config.alpha_quality = static_cast<int>(alphaQuality);
    } else {
        throw zelmar::Error("Unknown option parameter. Impossible to set option");
    }
}

void WebPWriter::fillRgbPicture()
{
    // Packs the view into a newly allocated image of one word per pixel and makes it m_image. The
    // buffer that m_picture.argb points into then lives until writeFinish or the next writeData
    // releases it. argb_stride counts pixels, so it equals the width.
    const zelmar::VectorX<std::uint64_t> shape = m_image->shape();
    const bool alpha = imageInfoOf(*m_image).hasAlpha();
    auto packed = zelmar::ImageViewFactory::allocate(shape, zelmar::DataType(zelmar::DataTypeId::UINT32));
    auto* destination = static_cast<zelmar::Vector<std::uint8_t, 4>*>(packed->buffer());
    if (alpha) {
        packRgbaToArgb(m_image, destination);
    } else {
        packRgbToArgb(m_image, destination);
    }
    m_image = packed;

    m_picture.use_argb = 1;
    m_picture.argb = static_cast<std::uint32_t*>(m_image->buffer());
    m_picture.argb_stride = static_cast<int>(shape[0]);
}

void WebPWriter::fillYuvPicture()
{
    // Takes channels 0, 1 and 2 as Y, U and V, subsamples U and V by 2, and copies all three into
    // memory so that each has its own buffer for the plane pointers. The chroma stride is half the
    // width rounded up: a width of 5 gives 3. The planes are members so that they outlive
    // WebPEncode.
    const zelmar::VectorX<std::uint64_t> shape = m_image->shape();
    const bool alpha = imageInfoOf(*m_image).hasAlpha();
    m_picture.use_argb = 0;

    m_yPlane = zelmar::ImageViewFactory::extractChannel(m_image, 0);
    m_uPlane = zelmar::ImageViewFactory::extractChannel(m_image, 1);
    m_vPlane = zelmar::ImageViewFactory::extractChannel(m_image, 2);
    m_uPlane = zelmar::ImageViewFactory::subSample(m_uPlane, 2);
    m_vPlane = zelmar::ImageViewFactory::subSample(m_vPlane, 2);
    m_yPlane = zelmar::ImageViewFactory::copyInMemory(m_yPlane);
    m_uPlane = zelmar::ImageViewFactory::copyInMemory(m_uPlane);
    m_vPlane = zelmar::ImageViewFactory::copyInMemory(m_vPlane);

    m_picture.y = static_cast<std::uint8_t*>(m_yPlane->buffer());
    m_picture.u = static_cast<std::uint8_t*>(m_uPlane->buffer());
    m_picture.v = static_cast<std::uint8_t*>(m_vPlane->buffer());
    m_picture.y_stride = static_cast<int>(shape[0]);
    m_picture.uv_stride = static_cast<int>((shape[0] + 1) / 2);

    // With alpha, channel 3 becomes the A plane, with the same stride as luma.
    if (alpha) {
        m_picture.colorspace = WEBP_YUV420A;
        m_alphaPlane = zelmar::ImageViewFactory::copyInMemory(zelmar::ImageViewFactory::extractChannel(m_image, 3));
        m_picture.a = static_cast<std::uint8_t*>(m_alphaPlane->buffer());
        m_picture.a_stride = static_cast<int>(shape[0]);
    } else {
        m_picture.colorspace = WEBP_YUV420;
    }
}

void WebPWriter::fillGrayscalePicture()
{
    // Channel 0 is the luma. The chroma plane is filled with the neutral value 128, and its sides
    // are the luma sides halved and rounded up, so a 5 x 3 image needs 3 x 2 = 6 bytes. U and V
    // share that one buffer because both hold the same values.
    m_yPlane = zelmar::ImageViewFactory::copyInMemory(zelmar::ImageViewFactory::extractChannel(m_image, 0));
    const zelmar::VectorX<std::uint64_t> shape = m_yPlane->shape();
    const bool alpha = imageInfoOf(*m_image).hasAlpha();

    zelmar::VectorX<std::uint64_t> chromaShape(shape.size());
    for (std::size_t i = 0; i < shape.size(); ++i) {
        chromaShape[i] = (shape[i] + 1) / 2;
    }
    m_neutralChroma.assign(zelmar::RegionX<std::uint64_t>::createFullRegion(chromaShape).elementCount(), 128);

    // Channel 1 is the alpha when the view has alpha; writeData has already checked that this
    // channel exists.
    if (alpha) {
        m_alphaPlane = zelmar::ImageViewFactory::copyInMemory(zelmar::ImageViewFactory::extractChannel(m_image, 1));
    }

    m_picture.y = static_cast<std::uint8_t*>(m_yPlane->buffer());
    m_picture.u = m_neutralChroma.data();
    m_picture.v = m_neutralChroma.data();
    m_picture.y_stride = static_cast<int>(shape[0]);
    m_picture.uv_stride = static_cast<int>(chromaShape[0]);

    if (alpha) {
        m_picture.colorspace = WEBP_YUV420A;
        m_picture.a = static_cast<std::uint8_t*>(m_alphaPlane->buffer());
        m_picture.a_stride = static_cast<int>(shape[0]);
    } else {
        m_picture.colorspace = WEBP_YUV420;
    }
}

// Runs as libwebp's output callback. Returns 1 only when the stream took every byte; a missing
// stream or a short write gives 0, which makes WebPEncode fail.
int WebPWriter::streamWriter(const std::uint8_t* data, std::size_t data_size, const WebPPicture* picture)
{
    // Runs inside libwebp's C frames: nothing may unwind through them.
    try {
        const auto* slot = static_cast<const std::shared_ptr<zelmar::StreamAccess>*>(picture->custom_ptr);
        // Copying the shared_ptr keeps the stream alive for the length of the write.
        const std::shared_ptr<zelmar::StreamAccess> stream = slot != nullptr ? *slot : nullptr;
        if (!stream) {
            return 0;
        }
        return stream->write(data_size, data) == data_size ? 1 : 0;
    } catch (...) {
        // The exception is kept for PendingWriteError to rethrow once WebPEncode returns; without
        // a slot it is dropped and only the 0 result remains.
        if (auto* pending = static_cast<std::exception_ptr*>(picture->user_data)) {
            *pending = std::current_exception();
        }
        return 0;
    }
}

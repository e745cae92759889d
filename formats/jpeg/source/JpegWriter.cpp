/*
 * Encodes an unsigned 8-bit grey or RGB image view as JPEG through libjpeg into a stream accessor.
 * The constructor checks the format, the accessor and the pixel type. write() then drives one
 * compression: startCompress picks the colour space and attaches a destination that flushes a
 * 4096-byte buffer to the stream. Each view row is then passed to libjpeg, and finishCompress
 * flushes the rest and releases everything. Every libjpeg call runs inside a small helper that
 * arms the error jump. After a failed step, throwCompressError reports either the stream's own
 * exception or libjpeg's message. write() may run once per writer.
 */
#include "JpegWriter.h"

#include <csetjmp>
#include <limits>
#include <utility>

#include <fmt/format.h>
#include <jerror.h>
#include <spdlog/spdlog.h>

#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/Region.h>
#include <zelmar/Variant.h>

#include "CleanupOnThrow.h"
#include "Conversions.h"
#include "Errors.h"
#include "InternalPluginLogger.h"
#include "PluginIdentity.h"

namespace {

// Size of m_buffer while compressing and of each flush that empty_output_buffer sends to the
// stream.
constexpr std::size_t kOutputBufferSize = 4096;

// Each function below arms the return point around the libjpeg calls of one
// step; where the jump lands the compressor and its records are released and
// false is returned, so that the caller throws once this frame is gone.
// Nothing here may need a destructor.

void releaseCompressor(j_compress_ptr cinfo)
{
    // The compressor goes first, then the client record and destination manager, which
    // jpeg_ostream_dest allocated with new. When the destination was never attached both pointers
    // are null, and deleting them does nothing.
    jpeg_destroy_compress(cinfo);
    JpegWriter::jpeg_ostream_free_dest(cinfo);
}

// Width and height arrive already checked to fit JDIMENSION. The landing point is valid only while
// this frame is live, so it must be re-armed in each helper.
bool createCompressor(j_compress_ptr cinfo, JpegErrorManager* errorManager, JDIMENSION width, JDIMENSION height,
                      int components, J_COLOR_SPACE colorSpace)
{
    // setjmp returns nonzero only when errorFunction jumps back here from inside libjpeg.
    if (setjmp(errorManager->returnPoint)) {
        releaseCompressor(cinfo);
        return false;
    }
    jpeg_create_compress(cinfo);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = components;
    cinfo->in_color_space = colorSpace;
    jpeg_set_defaults(cinfo);
    // Fast integer DCT, chosen after jpeg_set_defaults so the defaults do not overwrite it.
    cinfo->dct_method = JDCT_IFAST;
#if JPEG_LIB_VERSION >= 70
    // Only libjpeg API 7 and later have this call. It derives the compressor's scaled dimensions
    // from the image size just set.
    jpeg_calc_jpeg_dimensions(cinfo);
#endif
    return true;
}

bool startCompression(j_compress_ptr cinfo, JpegErrorManager* errorManager, int quality)
{
    if (setjmp(errorManager->returnPoint)) {
        releaseCompressor(cinfo);
        return false;
    }
    // Quality comes from setOption, 90 unless changed. TRUE keeps the quantisation tables within
    // baseline limits.
    jpeg_set_quality(cinfo, quality, TRUE);
    // TRUE writes a complete set of tables. init_destination runs here, so the destination must
    // already be attached.
    jpeg_start_compress(cinfo, TRUE);
    return true;
}

bool writeScanline(j_compress_ptr cinfo, JpegErrorManager* errorManager, JSAMPROW row)
{
    if (setjmp(errorManager->returnPoint)) {
        releaseCompressor(cinfo);
        return false;
    }
    // One row per call; libjpeg advances next_scanline by one, and write() loops on that.
    jpeg_write_scanlines(cinfo, &row, 1);
    return true;
}

bool finishCompression(j_compress_ptr cinfo, JpegErrorManager* errorManager)
{
    if (setjmp(errorManager->returnPoint)) {
        releaseCompressor(cinfo);
        return false;
    }
    jpeg_finish_compress(cinfo);
    return true;
}

// Recovers the record stored in client_data by jpeg_ostream_dest; it is null before that and after
// jpeg_ostream_free_dest.
JpegOstreamClient* ostreamClient(j_compress_ptr cinfo)
{
    return static_cast<JpegOstreamClient*>(cinfo->client_data);
}

// Hands `count` bytes of the buffer to the stream; a stream that takes fewer has failed.
void writeToStream(const JpegOstreamClient& client, std::size_t count)
{
    // Example: a full buffer of 4096 bytes that the stream takes as 4000 throws with "4000 of
    // 4096".
    const std::uint64_t written = client.stream->write(count, client.buffer);
    if (written != count) {
        throw quorvel::EncodingError(
            fmt::format("Failed to write into output stream: {0} of {1} bytes written", written, count).c_str());
    }
}

} // namespace

// The format is checked before the accessor, then the stream capability, then the pixel type. A
// refused writer therefore keeps neither accessor nor view.
JpegWriter::JpegWriter(std::shared_ptr<zelmar::View> view, std::shared_ptr<zelmar::DataAccess> accessor,
                       const std::string& format)
    : m_cinfo{}
{
    // Links the error manager to m_callbackError so that throwCompressError can find an exception
    // raised inside a callback.
    m_errorManager.callbackError = &m_callbackError;
    // Only the first entry of the plug-in's format list, compared case-sensitively, is accepted.
    if (format != g_pluginFormats.front()) {
        throw zelmar::InvalidArgument(fmt::format("Format {0} nor supported by the {1} plugin", format, g_pluginName));
    }
    // A null result means the accessor cannot serve as an output stream.
    m_stream = asStreamAccess(std::move(accessor));
    if (!m_stream) {
        throw quorvel::UnsupportedFormat("output storage does not have writing capabilities");
    }
    // The view is read through an image view, so its row reads in write() use that interface.
    m_view = toReadableImage(std::move(view));
    const zelmar::DataType dataType = m_view->dataType();
    if (dataType.primitiveType() != zelmar::PrimitiveTypeId::UNSIGNED_INTEGER) {
        throw quorvel::UnsupportedFormat("The image view must hold unsigned integer data");
    }
    // Together with the previous check, only unsigned 8-bit samples pass; JSAMPLE rows are filled
    // byte for byte.
    if (dataType.bitDepth() != 8) {
        throw quorvel::UnsupportedFormat("The image view must hold 8 bits depth data");
    }
}

// Opens the file for writing first and then takes the same checks as an accessor, under the
// plug-in's own format name.
JpegWriter::JpegWriter(std::shared_ptr<zelmar::View> view, const std::string& path)
    : JpegWriter(std::move(view), zelmar::StreamAccessFactory::openFileWrite(path), g_pluginFormats.front())
{
}

JpegWriter::~JpegWriter()
{
    // Releases a compressor left open by a write that is still unwound; after a finished or failed
    // write it only clears the buffer.
    abandonCompress();
    m_buffer = {};
    m_stream.reset();
    m_view.reset();
}

// Encodes the whole view in one call: start, one scanline per view row, finish.
void JpegWriter::write()
{
    // The first write released or spent the output.
    if (m_writeCalled) {
        throw quorvel::EncodingError("write() can be called only once for Jpeg format.");
    }
    // Set before any work, so a write that failed cannot be retried either.
    m_writeCalled = true;
    // On any exception below, the guard releases the compressor and its records before the writer
    // is left.
    CleanupOnThrow guard([this] { abandonCompress(); });

    // May throw before libjpeg is touched, for alpha, an unknown layout or a size over 32 bits.
    startCompress();
    const zelmar::VectorX<std::uint64_t> shape = m_view->shape();
    // One row of interleaved samples. Example: 300 wide and RGB gives 900 bytes.
    std::vector<JSAMPLE> row(std::size_t{m_cinfo.image_width} * static_cast<std::size_t>(m_cinfo.input_components));
    // next_scanline starts at 0 and is advanced by jpeg_write_scanlines, so each view row is read
    // exactly once in order.
    while (m_cinfo.next_scanline < m_cinfo.image_height) {
        // Full width, one row high, at the row libjpeg expects next.
        const zelmar::RegionX<std::uint64_t> region(
            zelmar::Region<std::uint64_t, 2>(zelmar::Vector<std::uint64_t, 2>{0, m_cinfo.next_scanline},
                                             zelmar::Vector<std::uint64_t, 2>{shape[0], 1}));
        m_view->readRegion(region, row.data());
        // A false result means libjpeg jumped out and has already been released.
        if (!writeScanline(&m_cinfo, &m_errorManager, row.data())) {
            throwCompressError();
        }
    }
    // Flushes the trailing bytes through term_destination and drops the stream.
    finishCompress();
}

// Only the single-call write() is offered for this format; the staged entry points all refuse.
void JpegWriter::writeInit()
{
    throw quorvel::UnsupportedOperation("writeInit() is not supported for Jpeg format.");
}

void JpegWriter::writeData()
{
    throw quorvel::UnsupportedOperation("writeData() is not supported for Jpeg format.");
}

void JpegWriter::writeFinish()
{
    throw quorvel::UnsupportedOperation("writeFinish() is not supported for Jpeg format.");
}

std::string JpegWriter::pluginName() const
{
    return "Tervanel";
}

std::string JpegWriter::pluginVersion() const
{
    return "2.2.1";
}

// Only the "quality" key is known; any other key is refused without a change.
void JpegWriter::setOption(const std::string& key, std::shared_ptr<zelmar::VariantDataValue> value)
{
    if (key != "quality") {
        throw zelmar::Error("Unknown option parameter. Impossible to set option");
    }
    // The range check below runs on the full 64-bit value, before narrowing to int.
    const std::int64_t quality = zelmar::VariantDataValueConverter::toInt64(value);
    // Bounds are inclusive: 0 and 100 are both accepted.
    if (quality < 0 || quality > 100) {
        throw zelmar::Error("Range of quality value shall be between 0 and 100");
    }
    // Takes effect only in a later write(), where startCompression reads it.
    m_quality = static_cast<int>(quality);
}

// Checks the view, picks the colour space, then creates, attaches and starts the compressor in
// that order. An error in any libjpeg step releases what exists and throws.
void JpegWriter::startCompress()
{
    const zelmar::VectorX<std::uint64_t> shape = m_view->shape();
    const zelmar::DataType dataType = m_view->dataType();
    const std::shared_ptr<const zelmar::ImageProperties> properties = m_view->properties();
    // A view without properties tells neither alpha nor interpretation.
    if (properties && properties->imageInfo().hasAlpha()) {
        throw quorvel::EncodingError("ImageView with alpha channel is not supported.");
    }
    // Without properties the interpretation is UNDEFINED, so the element count decides.
    const zelmar::ImageInterpretation interpretation =
        properties ? properties->imageInfo().interpretation() : zelmar::ImageInterpretation::UNDEFINED;
    // An explicit GRAYSCALE or RGB interpretation wins. Otherwise 1 element gives grey and 3 give
    // RGB; for example, 4 elements with no interpretation are refused.
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    if (interpretation == zelmar::ImageInterpretation::GRAYSCALE) {
        colorSpace = JCS_GRAYSCALE;
    } else if (interpretation == zelmar::ImageInterpretation::RGB) {
        colorSpace = JCS_RGB;
    } else if (dataType.elementCount() == 1) {
        colorSpace = JCS_GRAYSCALE;
    } else if (dataType.elementCount() == 3) {
        colorSpace = JCS_RGB;
    } else {
        throw quorvel::EncodingError("Incompatible type");
    }
    // Example: a width of 2^32 exceeds the 32-bit JDIMENSION maximum and is refused before any
    // narrowing cast.
    constexpr std::uint64_t maxDimension = std::numeric_limits<JDIMENSION>::max();
    if (shape[0] > maxDimension || shape[1] > maxDimension) {
        throw quorvel::EncodingError(
            fmt::format("Image size {0} x {1} does not fit in 32 bits", shape[0], shape[1]).c_str());
    }

    // The error manager must be in place before jpeg_create_compress, which reports through it.
    m_cinfo.err = jpeg_std_error(&m_errorManager.errorManager);
    // Warnings go to the plug-in log instead of libjpeg's default output.
    m_errorManager.errorManager.output_message = &JpegWriter::warningFunction;
    m_errorManager.errorManager.error_exit = &JpegWriter::errorFunction;
    // Keeps releaseCompressor from deleting a stale record if creation fails before the
    // destination exists.
    m_cinfo.client_data = nullptr;
    // The element count becomes libjpeg's input_components.
    if (!createCompressor(&m_cinfo, &m_errorManager, static_cast<JDIMENSION>(shape[0]),
                          static_cast<JDIMENSION>(shape[1]), static_cast<int>(dataType.elementCount()), colorSpace)) {
        throwCompressError();
    }
    // From here on, abandonCompress must destroy the compressor.
    m_compressing = true;
    // Sized before jpeg_ostream_dest, which stores m_buffer.data(); resizing afterwards could move
    // the storage under libjpeg.
    m_buffer.resize(kOutputBufferSize);
    // Must precede startCompression, since jpeg_start_compress calls init_destination.
    jpeg_ostream_dest(this, &m_cinfo);
    if (!startCompression(&m_cinfo, &m_errorManager, m_quality)) {
        throwCompressError();
    }
}

// A successful finish has flushed everything, so the writer also lets go of its output stream.
void JpegWriter::finishCompress()
{
    if (!finishCompression(&m_cinfo, &m_errorManager)) {
        throwCompressError();
    }
    // On success the compressor is released here, since the helper only releases on a jump.
    releaseCompressor(&m_cinfo);
    m_compressing = false;
    m_buffer.resize(0);
    // Drops the writer's hold on the output stream once all bytes have been written.
    m_stream.reset();
}

// Idempotent: m_compressing guards the release, so a second call only clears the buffer.
void JpegWriter::abandonCompress() noexcept
{
    if (m_compressing) {
        releaseCompressor(&m_cinfo);
        m_compressing = false;
    }
    m_buffer.resize(0);
}

// Called only after a helper returned false, when the landing point has already released libjpeg's
// state.
void JpegWriter::throwCompressError()
{
    // The jump's landing released the compressor and its records.
    m_compressing = false;
    m_buffer.resize(0);
    // An exception that a callback stored takes precedence over libjpeg's formatted message.
    if (m_callbackError) {
        // What the stream threw, unchanged.
        std::rethrow_exception(std::exchange(m_callbackError, nullptr));
    }
    // The message was formatted by errorFunction just before the jump.
    throw quorvel::EncodingError(m_errorManager.message);
}

// Points libjpeg's output at the writer's buffer and stream. Both records are heap-allocated here
// and freed only by jpeg_ostream_free_dest.
void JpegWriter::jpeg_ostream_dest(JpegWriter* writer, j_compress_ptr cinfo)
{
    // client->size must match m_buffer's size, so both use kOutputBufferSize.
    auto* client = new JpegOstreamClient();
    client->stream = writer->m_stream.get();
    client->size = kOutputBufferSize;
    client->buffer = writer->m_buffer.data();
    cinfo->client_data = client;

    // Value-initialised, so the next byte and free count stay empty until init_destination sets
    // them.
    auto* destination = new jpeg_destination_mgr{};
    destination->init_destination = &JpegWriter::jpeg_ostream_init_destination;
    destination->empty_output_buffer = &JpegWriter::jpeg_ostream_empty_output_buffer;
    destination->term_destination = &JpegWriter::jpeg_ostream_term_destination;
    cinfo->dest = destination;
}

// Nulls both pointers after deletion, so a second release does nothing.
void JpegWriter::jpeg_ostream_free_dest(j_compress_ptr cinfo)
{
    delete ostreamClient(cinfo);
    cinfo->client_data = nullptr;
    delete cinfo->dest;
    cinfo->dest = nullptr;
}

// libjpeg's fatal-error hook. It never returns to libjpeg; it jumps to the most recently armed
// landing point in one of the helpers.
void JpegWriter::errorFunction(j_common_ptr cinfo)
{
    // This cast holds only while errorManager is the first member of JpegErrorManager.
    auto* manager = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, manager->message);
    // Skips every frame between the helper and libjpeg without running destructors; this is why
    // the helpers need none.
    std::longjmp(manager->returnPoint, 1);
}

// Formats libjpeg's warning into a local buffer and logs it at warning level; compression goes on.
void JpegWriter::warningFunction(j_common_ptr cinfo)
{
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    // The logging runs through callFromLibjpeg, under the warning's own message code.
    callFromLibjpeg(cinfo, cinfo->err->msg_code, [&message] {
        pluginLog(spdlog::source_loc{"formats/jpeg/source/JpegWriter", 249, "JpegWriter::warningFunction"},
                  spdlog::level::warn, message);
    });
}

// libjpeg calls this from jpeg_start_compress: the whole 4096-byte buffer is offered as free
// space.
void JpegWriter::jpeg_ostream_init_destination(j_compress_ptr cinfo)
{
    const JpegOstreamClient* client = ostreamClient(cinfo);
    cinfo->dest->next_output_byte = client->buffer;
    cinfo->dest->free_in_buffer = client->size;
}

// Called when the buffer is full. The full buffer is sent to the stream, then handed back empty.
boolean JpegWriter::jpeg_ostream_empty_output_buffer(j_compress_ptr cinfo)
{
    const JpegOstreamClient* client = ostreamClient(cinfo);
    callFromLibjpeg(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_WRITE, [client] {
        pluginLog(spdlog::source_loc{"formats/jpeg/source/JpegWriter", 272,
                                     "JpegWriter::jpeg_ostream_empty_output_buffer"},
                  spdlog::level::info, fmt::format("Write remaining {0} bytes into output stream", client->size));
        // Writes client->size bytes, not free_in_buffer: libjpeg calls this only with no space
        // left.
        writeToStream(*client, client->size);
    });
    // Rewinds libjpeg to the start of the same buffer, which is safe to reuse once the stream has
    // taken the bytes.
    cinfo->dest->next_output_byte = client->buffer;
    cinfo->dest->free_in_buffer = client->size;
    // TRUE tells libjpeg the buffer was emptied; this destination never suspends.
    return TRUE;
}

// Called by jpeg_finish_compress to write what is left in the buffer.
void JpegWriter::jpeg_ostream_term_destination(j_compress_ptr cinfo)
{
    const JpegOstreamClient* client = ostreamClient(cinfo);
    // Bytes used equal the size minus the free space left. Example: 1000 free of 4096 means 3096
    // to write.
    const std::size_t sizeToWrite = client->size - cinfo->dest->free_in_buffer;
    callFromLibjpeg(reinterpret_cast<j_common_ptr>(cinfo), JERR_FILE_WRITE, [client, sizeToWrite] {
        pluginLog(spdlog::source_loc{"formats/jpeg/source/JpegWriter", 260,
                                     "JpegWriter::jpeg_ostream_term_destination"},
                  spdlog::level::info, fmt::format("Write remaining {0} bytes into output stream", sizeToWrite));
        // Also when nothing is left: the stream sees the end of the data.
        writeToStream(*client, sizeToWrite);
    });
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>

#include <jpeglib.h>

#include <zelmar/Access.h>

#include "AbstractExtractor.h"
#include "JpegErrorManager.h"

// The source manager of one decompressor, allocated from its permanent pool.
struct JpegIstreamSource {
    jpeg_source_mgr sourceManager;
    // Not owned: the extractor's stream outlives every decompressor it starts.
    zelmar::StreamAccess* stream;
    JOCTET buffer[16384];
};

static_assert(std::is_trivially_destructible_v<JpegIstreamSource>);
static_assert(std::is_standard_layout_v<JpegIstreamSource>);

// A JPEG datastream as an 8-bit grey or RGB image view, decoded on demand.
class JpegExtractor : public AbstractExtractor {
public:
    explicit JpegExtractor(const std::string& path);
    JpegExtractor(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format);
    ~JpegExtractor() override;

    // The decompressor holds the addresses of the members.
    JpegExtractor(const JpegExtractor&) = delete;
    JpegExtractor& operator=(const JpegExtractor&) = delete;

    void read(const zelmar::VectorX<std::uint64_t>& index, void* destination) override;
    void readRegion(const zelmar::RegionX<std::uint64_t>& region, void* destination) override;

    // libjpeg glue.
    static void errorFunction(j_common_ptr cinfo);
    static void jpeg_istream_src(j_decompress_ptr cinfo, zelmar::StreamAccess* stream);
    static void jpeg_istream_init_source(j_decompress_ptr cinfo);
    static boolean jpeg_istream_fill_input_buffer(j_decompress_ptr cinfo);
    static void jpeg_istream_skip_input_data(j_decompress_ptr cinfo, long count);
    static void jpeg_istream_term_source(j_decompress_ptr cinfo);

private:
    void init(std::shared_ptr<zelmar::DataAccess> accessor, const std::string& format);
    void addOrigin(zelmar::ViewOriginKind kind);
    void startDecompress();
    void closeDecompress();
    // Aborts and destroys an open decompression; never fails.
    void abandonDecompress() noexcept;
    void decodeRow(JSAMPROW row);
    // After a jump out of libjpeg: the decompressor is gone; report why.
    [[noreturn]] void throwDecompressError(bool startingUp);

    std::shared_ptr<zelmar::StreamAccess> m_stream;
    jpeg_decompress_struct m_cinfo;
    JpegErrorManager m_errorManager;
    // Stops a decompression that goes through too many scans.
    jpeg_progress_mgr m_progress{};
    bool m_started = false;
    bool m_finished = false;
    std::exception_ptr m_callbackError;
};

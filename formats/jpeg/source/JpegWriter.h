#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

#include <zelmar/Access.h>
#include <zelmar/View.h>
#include <zelmar/Writer.h>

#include "JpegErrorManager.h"

// The compressor's client record: where the destination manager puts its bytes.
struct JpegOstreamClient {
    JpegOstreamClient() : buffer(nullptr), stream(nullptr), size(0) {}

    JOCTET* buffer;
    // Not owned: the writer holds its stream for the whole compression.
    zelmar::StreamAccess* stream;
    std::size_t size;
};

static_assert(std::is_trivially_destructible_v<JpegOstreamClient>);

// Encodes one unsigned 8-bit grey or RGB view as JPEG into one output stream.
class JpegWriter : public zelmar::Writer {
public:
    JpegWriter(std::shared_ptr<zelmar::View> view, std::shared_ptr<zelmar::DataAccess> accessor,
               const std::string& format);
    JpegWriter(std::shared_ptr<zelmar::View> view, const std::string& path);
    ~JpegWriter() override;

    // The compressor holds the addresses of the members.
    JpegWriter(const JpegWriter&) = delete;
    JpegWriter& operator=(const JpegWriter&) = delete;

    void write() override;
    void writeInit() override;
    void writeData() override;
    void writeFinish() override;
    std::string pluginName() const override;
    std::string pluginVersion() const override;
    void setOption(const std::string& key, std::shared_ptr<zelmar::VariantDataValue> value) override;

    // libjpeg glue.
    static void jpeg_ostream_dest(JpegWriter* writer, j_compress_ptr cinfo);
    static void jpeg_ostream_free_dest(j_compress_ptr cinfo);
    static void errorFunction(j_common_ptr cinfo);
    static void warningFunction(j_common_ptr cinfo);
    static void jpeg_ostream_init_destination(j_compress_ptr cinfo);
    static boolean jpeg_ostream_empty_output_buffer(j_compress_ptr cinfo);
    static void jpeg_ostream_term_destination(j_compress_ptr cinfo);

private:
    void startCompress();
    void finishCompress();
    // Destroys the compressor and its records after a failure; never fails.
    void abandonCompress() noexcept;
    // After a jump out of libjpeg: the compressor is gone; report why.
    [[noreturn]] void throwCompressError();

    std::shared_ptr<zelmar::ImageView> m_view;
    std::shared_ptr<zelmar::StreamAccess> m_stream;
    JpegErrorManager m_errorManager;
    jpeg_compress_struct m_cinfo;
    std::vector<JOCTET> m_buffer;
    int m_quality = 90;
    bool m_compressing = false;
    bool m_writeCalled = false;
    std::exception_ptr m_callbackError;
};

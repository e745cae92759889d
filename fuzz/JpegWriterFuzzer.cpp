// The JPEG writer fed small views, options and outputs picked from the input;
// whatever it reports as written must decode to the view's size.

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "JpegWriterPlugin.h"
#include "WriterFuzzSupport.h"

extern JpegWriterPlugin g_writerPlugin;

namespace {

// libjpeg is handed a pointer to `manager`; because it is the first member, onError can cast
// cinfo->err back to ErrorManager to reach returnPoint.
struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf returnPoint;
};

// Replaces libjpeg's default error_exit, which would end the process, with a jump back into
// checkDecodes.
void onError(j_common_ptr cinfo)
{
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->returnPoint, 1);
}

// Drops libjpeg's warnings and messages so fuzzing output stays quiet.
void quiet(j_common_ptr) {}

// Checks a file the writer reported as written: it decodes, at the view's size.
void checkDecodes(const std::vector<std::uint8_t>& file, std::uint64_t width, std::uint64_t height)
{
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = onError;
    error.manager.output_message = quiet;
    // setjmp returns nonzero only after onError jumps here; the decoder is destroyed and abort
    // makes the fuzzer record the input.
    if (setjmp(error.returnPoint)) {
        jpeg_destroy_decompress(&cinfo);
        std::fprintf(stderr, "written JPEG does not decode\n");
        std::abort();
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    // Reads only the header, which is enough to compare dimensions; TRUE makes a tables-only
    // stream an error.
    jpeg_read_header(&cinfo, TRUE);
    // Width is compared with shape[0] and height with shape[1].
    if (cinfo.image_width != width || cinfo.image_height != height) {
        std::fprintf(stderr, "written JPEG is %ux%u, the view %llux%llu\n", cinfo.image_width, cinfo.image_height,
                     static_cast<unsigned long long>(width), static_cast<unsigned long long>(height));
        std::abort();
    }
    jpeg_destroy_decompress(&cinfo);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    const harnix::WriterPlugin& plugin = g_writerPlugin;
    try {
        const auto [stream, picked, writer] = fuzzsupport::pickWriter(input, plugin, "JPEG", "jpeg");
        if (!writer) {
            return 0;
        }
        // Each input runs one to four calls on the same writer, so calls meet the state earlier
        // ones left.
        const int calls = input.ConsumeIntegralInRange<int>(1, 4);
        for (int call = 0; call < calls; ++call) {
            // Each call has its own catch, so a refused call, such as a write before a successful
            // init, does not stop the following ones.
            try {
                // 0 sets an option, 1 calls writeInit, and both 2 and 3 call write, so whole
                // writes make up half the picks.
                switch (input.ConsumeIntegralInRange<int>(0, 3)) {
                case 0:
                    // Half the time the key is "quality", otherwise a random string of up to 8
                    // characters.
                    writer->setOption(input.ConsumeBool() ? "quality" : input.ConsumeRandomLengthString(8),
                                      fuzzsupport::pickValue(input));
                    break;
                case 1:
                    writer->writeInit();
                    break;
                default:
                    writer->write();
                    checkDecodes(stream->data(), picked.shape[0], picked.shape[1]);
                    break;
                }
            } catch (const zelmar::Error&) {
            }
        }
    } catch (const zelmar::Error&) {
    }
    return 0;
}

#pragma once

#include <csetjmp>
#include <cstdio>
#include <exception>
#include <type_traits>

#include <jpeglib.h>

// The error record of one libjpeg (de)compressor. Its first member is libjpeg's
// error manager, so the `err` pointer libjpeg holds addresses the whole record.
// libjpeg leaves its frames through `returnPoint` with longjmp, which runs no
// destructor: nothing here may need one.
struct JpegErrorManager {
    JpegErrorManager() : errorManager{}, returnPoint{}, message{}, callbackError(nullptr) {}

    jpeg_error_mgr errorManager;
    std::jmp_buf returnPoint;
    char message[JMSG_LENGTH_MAX];
    // Where a callback keeps the C++ exception it caught before it leaves
    // libjpeg through the error path; owned by the extractor or writer.
    std::exception_ptr* callbackError;
};

static_assert(std::is_trivially_destructible_v<JpegErrorManager>);
static_assert(std::is_standard_layout_v<JpegErrorManager>);

// Runs a zelmar stream call inside a libjpeg callback. An exception must not
// unwind through libjpeg's C frames: it is kept in `callbackError` and libjpeg
// is left through its own error path (error_exit never returns), after the
// handler has ended.
template <typename Call>
void callFromLibjpeg(j_common_ptr cinfo, int errorCode, Call&& call)
{
    bool failed = false;
    try {
        call();
    } catch (...) {
        *reinterpret_cast<JpegErrorManager*>(cinfo->err)->callbackError = std::current_exception();
        failed = true;
    }
    if (failed) {
        cinfo->err->msg_code = errorCode;
        (*cinfo->err->error_exit)(cinfo);
    }
}

// The picture the writer hands libwebp, looked at before the encoder touches it.

#include <gtest/gtest.h>

#include <cstring>

#include <zelmar/ImageViewFactory.h>

#include "WebPWriter.h"

// Wraps one writer over a fresh memory stream and exposes the picture each fill method builds, so
// tests can inspect the planes, strides and colourspace that libwebp would receive without running
// the encoder.
class WebPWriterTestAccess {
public:
    explicit WebPWriterTestAccess(std::shared_ptr<zelmar::ImageView> view)
        : m_writer(std::move(view), std::make_shared<zelmar::MemoryStreamAccess>(), "WEBP")
    {
        // Puts the writer in the state in which writeData would normally fill the picture.
        m_writer.writeInit();
    }

    // The returned reference points into the writer's own picture, so it is valid only while this
    // object lives, and the next fill call overwrites it.
    const WebPPicture& rgb()
    {
        m_writer.fillRgbPicture();
        return m_writer.m_picture;
    }
    const WebPPicture& yuv()
    {
        m_writer.fillYuvPicture();
        return m_writer.m_picture;
    }
    const WebPPicture& grey()
    {
        m_writer.fillGrayscalePicture();
        return m_writer.m_picture;
    }
    // Lets a test drive writeData directly, so the writer itself picks the path instead of the
    // test calling one fill method.
    WebPWriter& writer() { return m_writer; }
    // The neutral chroma buffer and the subsampled and alpha planes stay owned by the writer after
    // filling, so the picture's plane pointers remain valid while the test reads them.
    const std::vector<std::uint8_t>& neutralChroma() const { return m_writer.m_neutralChroma; }
    const std::shared_ptr<zelmar::ImageView>& uPlane() const { return m_writer.m_uPlane; }
    const std::shared_ptr<zelmar::ImageView>& alphaPlane() const { return m_writer.m_alphaPlane; }

private:
    WebPWriter m_writer;
};

namespace {

using Bytes = std::vector<std::uint8_t>;
using zelmar::DataTypeId;
using zelmar::ImageInterpretation;

std::shared_ptr<zelmar::ImageView> view(std::uint64_t width, std::uint64_t height, zelmar::DataType type,
                                        ImageInterpretation interpretation, bool alpha, const Bytes& pixels)
{
    auto result = zelmar::ImageViewFactory::allocate({width, height}, type);
    // Copies without a size check; pixels must hold no more than width × height × the type's byte
    // count.
    std::memcpy(result->buffer(), pixels.data(), pixels.size());
    auto properties = zelmar::ImageProperties::fromDataType(type);
    properties->imageInfo().setInterpretation(interpretation);
    // The interpretation and the alpha flag are what the writer uses to choose between the RGB,
    // YUV and grey paths.
    properties->imageInfo().setAlpha(alpha);
    result->setProperties(properties);
    return result;
}

Bytes bytesAt(const void* data, std::size_t count)
{
    const auto* begin = static_cast<const std::uint8_t*>(data);
    return Bytes(begin, begin + count);
}

Bytes sequence(std::size_t count)
{
    Bytes bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        // Byte i is 7i + 1 mod 256 (1, 8, 15, 22, ...). Because 7 is coprime to 256, any 256
        // consecutive bytes are distinct, so a misplaced byte cannot match by accident.
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
    return bytes;
}

} // namespace

TEST(WebPPicture, RgbPixelsBecomeArgbWordsInMemoryOrderBgra)
{
    WebPWriterTestAccess rgb(view(2, 1, DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, false, {10, 20, 30, 40, 50, 60}));
    const WebPPicture& p = rgb.rgb();
    EXPECT_EQ(p.use_argb, 1);
    // The stride counts pixels, not bytes: width 2 gives 2.
    EXPECT_EQ(p.argb_stride, 2);
    // Each input pixel (R,G,B) lands as B,G,R,255 in memory, so (10,20,30) becomes 30,20,10,255
    // and a missing alpha becomes opaque.
    EXPECT_EQ(bytesAt(p.argb, 8), (Bytes{30, 20, 10, 255, 60, 50, 40, 255}));

    WebPWriterTestAccess rgba(view(1, 1, DataTypeId::VEC4_UINT8, ImageInterpretation::RGB, true, {1, 2, 3, 4}));
    const WebPPicture& q = rgba.rgb();
    EXPECT_EQ(bytesAt(q.argb, 4), (Bytes{3, 2, 1, 4}));
    // Read as a word, RGBA (1,2,3,4) becomes 0x04010203, with alpha in the top byte and R, G, B
    // below it. The memory order checked just above holds on a little-endian host.
    EXPECT_EQ(q.argb[0], 0x04010203u);
}

TEST(WebPPicture, PackFunctionsCoverEveryPixel)
{
    const std::uint64_t w = 5, h = 3;
    const Bytes rgb = sequence(w * h * 3);
    std::vector<zelmar::Vector<std::uint8_t, 4>> packed(w * h);
    // A 5×3 image with an odd width checks that the packing reaches the last pixel and is not cut
    // short at a multiple of two or four.
    packRgbToArgb(view(w, h, DataTypeId::VEC3_UINT8, ImageInterpretation::RGB, false, rgb), packed.data());
    for (std::size_t i = 0; i < w * h; ++i) {
        EXPECT_EQ(packed[i], (zelmar::Vector<std::uint8_t, 4>{rgb[3 * i + 2], rgb[3 * i + 1], rgb[3 * i], 255}));
    }
}

TEST(WebPPicture, GreyPlanesShareOneNeutralChroma)
{
    WebPWriterTestAccess grey(view(5, 3, DataTypeId::UINT8, ImageInterpretation::GRAYSCALE, false, sequence(15)));
    const WebPPicture& p = grey.grey();
    // Chroma is ((5+1)/2) × ((3+1)/2) = 3 × 2 = 6 bytes of 128, rounded up for the odd width and
    // height.
    EXPECT_EQ(grey.neutralChroma(), Bytes(6, 128));
    // U and V point at the same neutral buffer, not two copies.
    EXPECT_EQ(p.u, p.v);
    EXPECT_EQ(p.u, grey.neutralChroma().data());
    EXPECT_EQ(p.y_stride, 5);
    EXPECT_EQ(p.uv_stride, 3);
    EXPECT_EQ(p.colorspace, WEBP_YUV420);
    EXPECT_EQ(p.use_argb, 0);
    EXPECT_EQ(p.a, nullptr);
    EXPECT_EQ(bytesAt(p.y, 15), sequence(15));

    const Bytes pixels = sequence(4 * 3 * 2);
    WebPWriterTestAccess withAlpha(view(4, 3, DataTypeId::VEC2_UINT8, ImageInterpretation::GRAYSCALE, true, pixels));
    const WebPPicture& q = withAlpha.grey();
    EXPECT_EQ(q.colorspace, WEBP_YUV420A);
    EXPECT_EQ(q.a_stride, 4);
    // With two channels, channel 0 becomes luma and channel 1 becomes alpha; each is
    // de-interleaved into its own full-size plane.
    Bytes luma, alpha;
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        luma.push_back(pixels[i]);
        alpha.push_back(pixels[i + 1]);
    }
    EXPECT_EQ(bytesAt(q.y, 12), luma);
    EXPECT_EQ(bytesAt(q.a, 12), alpha);
    EXPECT_EQ(withAlpha.neutralChroma(), Bytes(4, 128));

    // One channel without an interpretation takes the grey path.
    WebPWriterTestAccess undefined(view(3, 3, DataTypeId::UINT8, ImageInterpretation::UNDEFINED, false, sequence(9)));
    undefined.writer().writeData();
    // A 3×3 view gives a 2×2 chroma, so the four bytes of 128 show that writeData chose the grey
    // path for an undefined single channel.
    EXPECT_EQ(undefined.neutralChroma(), Bytes(4, 128));
}

TEST(WebPPicture, YuvPlanesAndStrides)
{
    for (const auto& [w, h] : {std::pair<std::uint64_t, std::uint64_t>{6, 4}, {5, 3}}) {
        const Bytes pixels = sequence(w * h * 3);
        WebPWriterTestAccess yuv(view(w, h, DataTypeId::VEC3_UINT8, ImageInterpretation::YUV, false, pixels));
        const WebPPicture& p = yuv.yuv();
        EXPECT_EQ(p.use_argb, 0);
        EXPECT_EQ(p.colorspace, WEBP_YUV420);
        EXPECT_EQ(p.y_stride, int(w));
        // Both 6×4 and 5×3 give a chroma stride of 3, because (w + 1) / 2 rounds the odd width up.
        EXPECT_EQ(p.uv_stride, 3);
        // The U plane's shape is (width, height): 3 × 2 for both sizes tested.
        EXPECT_EQ(yuv.uPlane()->shape(), (zelmar::VectorX<std::uint64_t>{3, (h + 1) / 2}));
        Bytes y, u, v;
        for (std::uint64_t row = 0; row < h; ++row) {
            for (std::uint64_t x = 0; x < w; ++x) {
                const std::uint8_t* px = &pixels[(row * w + x) * 3];
                y.push_back(px[0]);
                // Chroma is point-sampled from the pixel at each even row and even column, with no
                // averaging of neighbours.
                if (row % 2 == 0 && x % 2 == 0) {
                    u.push_back(px[1]);
                    v.push_back(px[2]);
                }
            }
        }
        EXPECT_EQ(bytesAt(p.y, y.size()), y);
        EXPECT_EQ(bytesAt(p.u, u.size()), u);
        EXPECT_EQ(bytesAt(p.v, v.size()), v);
    }

    const Bytes pixels = sequence(4 * 2 * 4);
    WebPWriterTestAccess withAlpha(view(4, 2, DataTypeId::VEC4_UINT8, ImageInterpretation::YUV, true, pixels));
    const WebPPicture& p = withAlpha.yuv();
    EXPECT_EQ(p.colorspace, WEBP_YUV420A);
    EXPECT_EQ(p.a_stride, 4);
    Bytes alpha;
    // With four channels, channel 3 becomes a full-size alpha plane whose stride equals the width.
    for (std::size_t i = 3; i < pixels.size(); i += 4) {
        alpha.push_back(pixels[i]);
    }
    EXPECT_EQ(bytesAt(p.a, alpha.size()), alpha);
}

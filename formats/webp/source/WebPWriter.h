#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <webp/encode.h>

#include <zelmar/Access.h>
#include <zelmar/View.h>
#include <zelmar/Writer.h>

// Encodes one view as one WebP image, lossless by default, in one call or
// through writeInit, writeData and writeFinish.
class WebPWriter : public zelmar::Writer {
public:
    enum State : int { CREATED = 0, HEADER_WRITTEN = 1, DATA_WRITTEN = 2, DONE = 3 };

    WebPWriter(std::shared_ptr<zelmar::View> view, std::shared_ptr<zelmar::DataAccess> accessor,
               const std::string& format);
    WebPWriter(std::shared_ptr<zelmar::View> view, const std::string& filePath);
    ~WebPWriter() override;

    void write() override;
    void writeInit() override;
    void writeData() override;
    void writeFinish() override;
    std::string pluginName() const override;
    std::string pluginVersion() const override;
    void setOption(const std::string& key, std::shared_ptr<zelmar::VariantDataValue> value) override;

    static int streamWriter(const std::uint8_t* data, std::size_t data_size, const WebPPicture* picture);

private:
    friend class WebPWriterTestAccess;

    bool initPicture();
    void fillRgbPicture();
    void fillYuvPicture();
    void fillGrayscalePicture();

    State m_state = CREATED;
    std::shared_ptr<zelmar::ImageView> m_input;
    std::shared_ptr<zelmar::ImageView> m_image;
    std::shared_ptr<zelmar::ImageView> m_yPlane;
    std::shared_ptr<zelmar::ImageView> m_uPlane;
    std::shared_ptr<zelmar::ImageView> m_vPlane;
    std::shared_ptr<zelmar::ImageView> m_alphaPlane;
    std::vector<std::uint8_t> m_neutralChroma;
    std::shared_ptr<zelmar::StreamAccess> m_output;
    WebPConfig m_config{};
    WebPPicture m_picture{};
};

// Pack the whole view into 0xAARRGGBB words (bytes B, G, R, A in memory);
// `destination` holds one 4-byte pixel per element of the view.
void packRgbaToArgb(std::shared_ptr<zelmar::ImageView> view, zelmar::Vector<std::uint8_t, 4>* destination);
void packRgbToArgb(std::shared_ptr<zelmar::ImageView> view, zelmar::Vector<std::uint8_t, 4>* destination);

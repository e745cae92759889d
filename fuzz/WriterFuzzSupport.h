/*
 * Turns fuzzer bytes into a writer under test: pickOutput chooses where the written bytes go,
 * pickView builds a small image view over its own pixel buffer and properties, and pickValue makes
 * option values of six kinds. pickWriter ties these together through a writer plug-in and consumes
 * the input in a fixed order (output choice, format flag, then view), so the same bytes always
 * give the same setup. The returned PickedView keeps every pick, so the targets can compare what a
 * writer produced against what it was given.
 */
#pragma once

// Views, options and outputs for the writer targets, all picked from the input.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include <zelmar/Access.h>
#include <zelmar/DataType.h>
#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Variant.h>
#include <zelmar/Writer.h>

namespace fuzzsupport {

// What pickView chose, kept beside the view: `pixels` holds the bytes the view was built from, and
// shape, type, interpretation and alpha are the values also set on the view and its properties.
struct PickedView {
    std::shared_ptr<zelmar::ImageView> view;
    std::vector<std::uint8_t> pixels;
    zelmar::VectorX<std::uint64_t> shape;
    zelmar::DataType type;
    zelmar::ImageInterpretation interpretation = zelmar::ImageInterpretation::UNDEFINED;
    bool alpha = false;
};

inline PickedView pickView(FuzzedDataProvider& input)
{
    static const zelmar::DataTypeId types[] = {
        zelmar::DataTypeId::UINT8,      zelmar::DataTypeId::VEC2_UINT8, zelmar::DataTypeId::VEC3_UINT8,
        zelmar::DataTypeId::VEC4_UINT8, zelmar::DataTypeId::UINT16,     zelmar::DataTypeId::VEC3_UINT16,
        zelmar::DataTypeId::INT8,       zelmar::DataTypeId::UINT32,     zelmar::DataTypeId::FLOAT32};
    static const zelmar::ImageInterpretation interpretations[] = {
        zelmar::ImageInterpretation::UNDEFINED, zelmar::ImageInterpretation::GRAYSCALE,
        zelmar::ImageInterpretation::RGB, zelmar::ImageInterpretation::YUV};

    PickedView picked;
    // Mostly the 8-bit types the writers take, now and then anything else.
    const std::uint8_t typeChoice = input.ConsumeIntegral<std::uint8_t>();
    // Below 200 only the first four types (8-bit, one to four channels) are reachable; from 200 up
    // any of the nine is, so 203 gives 203 % 9 = 5, VEC3_UINT16.
    picked.type = typeChoice < 200 ? types[typeChoice % 4] : types[typeChoice % 9];
    // A third axis is added only when the pick is 0, once in sixteen.
    const std::uint8_t axes = input.ConsumeIntegralInRange<std::uint8_t>(0, 15) == 0 ? 3 : 2;
    picked.shape = zelmar::VectorX<std::uint64_t>(axes);
    for (std::size_t axis = 0; axis < axes; ++axis) {
        // Width and height run from 0 to 48, so empty images do occur; a third axis is never empty
        // and runs from 1 to 3.
        picked.shape[axis] = input.ConsumeIntegralInRange<std::uint64_t>(axis < 2 ? 0 : 1, axis < 2 ? 48 : 3);
    }
    picked.interpretation = interpretations[input.ConsumeIntegralInRange<std::size_t>(0, 3)];
    picked.alpha = input.ConsumeBool();
    std::uint64_t bytes = picked.type.byteCount();
    for (std::uint64_t extent : picked.shape) {
        bytes *= extent;
    }
    // ConsumeBytes returns fewer bytes when the input runs short, and resize pads with 0x80, so
    // the buffer always holds exactly `bytes`; a 10 by 4 view of a 3-byte type needs 120 bytes,
    // and with 50 left the last 70 are 0x80.
    picked.pixels = input.ConsumeBytes<std::uint8_t>(bytes);
    picked.pixels.resize(bytes, 0x80);
    picked.view = zelmar::ImageViewFactory::fromBuffer(picked.shape, picked.type, picked.pixels.data(),
                                                       picked.pixels.size());
    auto properties = zelmar::ImageProperties::fromDataType(picked.type);
    properties->imageInfo().setInterpretation(picked.interpretation);
    properties->imageInfo().setAlpha(picked.alpha);
    picked.view->setProperties(properties);
    return picked;
}

inline std::shared_ptr<zelmar::VariantDataValue> pickValue(FuzzedDataProvider& input)
{
    // Case 0 gives small integers, negatives included; the other cases give full-range integers,
    // doubles, booleans and short strings.
    switch (input.ConsumeIntegralInRange<int>(0, 5)) {
    case 0: return std::make_shared<zelmar::VariantDataValue>(input.ConsumeIntegralInRange<std::int64_t>(-3, 110));
    case 1: return std::make_shared<zelmar::VariantDataValue>(input.ConsumeIntegral<std::int64_t>());
    case 2: return std::make_shared<zelmar::VariantDataValue>(input.ConsumeIntegral<std::uint64_t>());
    case 3: return std::make_shared<zelmar::VariantDataValue>(input.ConsumeFloatingPoint<double>());
    case 4: return std::make_shared<zelmar::VariantDataValue>(input.ConsumeBool());
    default: return std::make_shared<zelmar::VariantDataValue>(input.ConsumeRandomLengthString(8));
    }
}

// A growing memory stream, sometimes taking only a few bytes per write, sometimes
// refusing writes altogether, or an accessor that is no stream.
inline std::shared_ptr<zelmar::DataAccess> pickOutput(FuzzedDataProvider& input,
                                                      std::shared_ptr<zelmar::MemoryStreamAccess>& stream)
{
    // 0 to 3 give a random-access accessor and leave `stream` untouched; 4 to 7 a read-only
    // stream; 8 to 23 a stream limited to that many bytes per write; 24 to 255 an unlimited
    // stream.
    const std::uint8_t choice = input.ConsumeIntegral<std::uint8_t>();
    if (choice < 4) {
        return std::make_shared<zelmar::MemoryRandomAccess>();
    }
    if (choice < 8) {
        stream = std::make_shared<zelmar::MemoryStreamAccess>(
            std::vector<std::uint8_t>{}, zelmar::FlagSet<zelmar::StreamAccessCapability>{zelmar::StreamAccessCapability::READ});
        return stream;
    }
    stream = std::make_shared<zelmar::MemoryStreamAccess>();
    if (choice < 24) {
        stream->setMaxWriteSize(choice);
    }
    return stream;
}

// A writer of the plug-in over an output and a view picked from the input, with
// the right format name or its lower-case form; no writer when it is refused.
struct PickedWriter {
    std::shared_ptr<zelmar::MemoryStreamAccess> stream;
    PickedView picked;
    std::shared_ptr<zelmar::Writer> writer;
};

template <typename WriterPlugin>
PickedWriter pickWriter(FuzzedDataProvider& input, const WriterPlugin& plugin, const std::string& format,
                        const std::string& wrongFormat)
{
    PickedWriter result;
    auto output = pickOutput(input, result.stream);
    // Only a zero byte picks the lower-case name, once in 256.
    const bool goodFormat = input.ConsumeIntegral<std::uint8_t>() != 0;
    result.picked = pickView(input);
    try {
        // A zelmar::Error from the plug-in leaves `writer` null, which the targets take as a
        // refused setup; any other exception passes to the caller.
        result.writer = plugin.writerToAccessor(result.picked.view, output, goodFormat ? format : wrongFormat);
    } catch (const zelmar::Error&) {
    }
    return result;
}

} // namespace fuzzsupport

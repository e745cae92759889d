// Both plug-ins used from many threads at once, each thread with its own
// extractors and writers, while other threads set the libraries' log level:
// every thread must get what a single thread gets. Run under ThreadSanitizer in CI.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <zelmar/Access.h>
#include <zelmar/Error.h>
#include <zelmar/ImageProperties.h>
#include <zelmar/ImageViewFactory.h>
#include <zelmar/Region.h>
#include <zelmar/Variant.h>

#include "PluginTestSupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using quorvel::host::PluginLibrary;

constexpr unsigned kWorkers = 8;
constexpr unsigned kLogSetters = 2;
constexpr unsigned kRounds = 3;
constexpr unsigned kPatterns = 4;

const PluginLibrary& jpegLibrary()
{
    return quorvel::testing::loadedPlugin(QUORVEL_JPEG_PLUGIN);
}

const PluginLibrary& webpLibrary()
{
    return quorvel::testing::loadedPlugin(QUORVEL_WEBP_PLUGIN);
}

Bytes pattern(unsigned width, unsigned height, unsigned channels, unsigned seed)
{
    Bytes pixels(std::size_t{width} * height * channels);
    std::uint32_t state = seed * 2654435761u + 7;
    std::size_t i = 0;
    for (unsigned y = 0; y < height; ++y) {
        for (unsigned x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            for (unsigned c = 0; c < channels; ++c) {
                pixels[i++] = static_cast<std::uint8_t>(x * (2 + c) + y * (3 + seed) + ((state >> (24 + c)) & 15));
            }
        }
    }
    return pixels;
}

std::shared_ptr<zelmar::ImageView> viewOf(Bytes& pixels, unsigned width, unsigned height, unsigned channels)
{
    const zelmar::DataType type(zelmar::PrimitiveTypeId::UNSIGNED_INTEGER, channels, 8);
    auto view = zelmar::ImageViewFactory::fromBuffer({width, height}, type, pixels.data(), pixels.size());
    auto properties = zelmar::ImageProperties::fromDataType(type);
    properties->imageInfo().setInterpretation(channels == 1 ? zelmar::ImageInterpretation::GRAYSCALE
                                                            : zelmar::ImageInterpretation::RGB);
    properties->imageInfo().setAlpha(channels == 4);
    view->setProperties(properties);
    return view;
}

Bytes encode(const harnix::WriterPlugin& plugin, std::shared_ptr<zelmar::ImageView> view, const char* format,
             const std::vector<std::pair<std::string, int>>& options, bool incremental)
{
    auto output = std::make_shared<zelmar::MemoryStreamAccess>();
    auto writer = plugin.writerToAccessor(std::move(view), output, format);
    for (const auto& [key, value] : options) {
        writer->setOption(key, std::make_shared<zelmar::VariantDataValue>(value));
    }
    if (incremental) {
        writer->writeInit();
        writer->writeData();
        writer->writeFinish();
    } else {
        writer->write();
    }
    return output->data();
}

// The whole image, then a window, read back through the plug-in; short reads on odd seeds.
void decode(const harnix::ExtractorPlugin& plugin, const Bytes& file, const char* format, unsigned seed,
            std::vector<Bytes>& results)
{
    auto stream = std::make_shared<zelmar::MemoryStreamAccess>(file);
    if (seed % 2 == 1) {
        stream->setMaxReadSize(97);
    }
    auto view = zelmar::ImageViewProvider::toImage(plugin.extractorFromAccessor(stream, format));
    const auto& shape = view->shape();
    const std::uint64_t pixelBytes = view->dataType().byteCount();
    Bytes whole(shape[0] * shape[1] * pixelBytes);
    view->readRegion(zelmar::RegionX<std::uint64_t>::createFullRegion(shape), whole.data());
    results.push_back(std::move(whole));
    const zelmar::RegionX<std::uint64_t> window({3, 5}, {shape[0] - 10, shape[1] / 2});
    Bytes part(window.elementCount() * pixelBytes);
    view->readRegion(window, part.data());
    results.push_back(std::move(part));
}

// Everything one thread makes from one pattern: encoded files and decoded pixels.
std::vector<Bytes> workOnce(unsigned seed)
{
    const unsigned width = 61 + seed * 7;
    const unsigned height = 43 + seed * 3;
    std::vector<Bytes> results;
    const auto& jpegWriter = jpegLibrary().writerPlugin();
    const auto& webpWriter = webpLibrary().writerPlugin();

    Bytes rgb = pattern(width, height, 3, seed);
    Bytes grey = pattern(width, height, 1, seed);
    Bytes rgba = pattern(width, height, 4, seed);

    results.push_back(encode(jpegWriter, viewOf(rgb, width, height, 3), "JPEG", {{"quality", 80 + seed}}, false));
    results.push_back(encode(jpegWriter, viewOf(grey, width, height, 1), "JPEG", {}, false));
    results.push_back(encode(webpWriter, viewOf(rgb, width, height, 3), "WEBP", {}, false));
    results.push_back(encode(webpWriter, viewOf(rgba, width, height, 4), "WEBP",
                             {{"lossless", 0}, {"quality", 70}, {"alpha_quality", 50}}, true));

    const std::size_t files = results.size();
    for (std::size_t i = 0; i < files; ++i) {
        const Bytes file = results[i];
        decode(i < 2 ? jpegLibrary().extractorPlugin() : webpLibrary().extractorPlugin(), file, i < 2 ? "JPEG" : "WEBP",
               seed, results);
    }
    return results;
}

TEST(PluginThreads, ConcurrentUseGivesSingleThreadResults)
{
    // The reference, made before any other thread exists and before any log level is set.
    std::vector<std::vector<Bytes>> expected;
    for (unsigned seed = 0; seed < kPatterns; ++seed) {
        expected.push_back(workOnce(seed));
    }

    // A refused first level must leave each library able to take a valid one later,
    // from any thread.
    for (const PluginLibrary* library : {&jpegLibrary(), &webpLibrary()}) {
        EXPECT_EQ(quorvel::testing::messageOf([&] { library->writerPlugin().setLogLevel(7); }),
                  "unsupported log level");
        EXPECT_EQ(library->extractorPlugin().logLevel(), 0);
    }

    std::atomic<bool> go{false};
    std::atomic<unsigned> working{kWorkers};
    std::vector<int> mismatches(kWorkers, 0);
    std::vector<std::string> failures(kWorkers);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kWorkers; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            try {
                for (unsigned round = 0; round < kRounds; ++round) {
                    const unsigned seed = (t + round) % kPatterns;
                    if (workOnce(seed) != expected[seed]) {
                        ++mismatches[t];
                    }
                }
            } catch (const std::exception& error) {
                failures[t] = error.what();
            }
            --working;
        });
    }
    // Valid levels only: they keep the writers' information lines off the console,
    // and the first one of each library wins, whichever thread gives it.
    std::vector<int> levelsSeen(kLogSetters, 0);
    std::atomic<int> badRefusals{0};
    for (unsigned t = 0; t < kLogSetters; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) {
                std::this_thread::yield();
            }
            int level = static_cast<int>(t) + 2;
            do {
                for (const PluginLibrary* library : {&jpegLibrary(), &webpLibrary()}) {
                    // Refused while no level has won yet, ignored afterwards; never anything else.
                    try {
                        library->writerPlugin().setLogLevel(-1);
                    } catch (const std::exception& error) {
                        if (std::string(error.what()) != "unsupported log level") {
                            ++badRefusals;
                        }
                    }
                    library->extractorPlugin().setLogLevel(level);
                    library->writerPlugin().setLogLevel(level);
                    levelsSeen[t] |= 1 << library->writerPlugin().logLevel();
                    levelsSeen[t] |= 1 << library->extractorPlugin().logLevel();
                }
                level = level == 3 ? 2 : 3;
                std::this_thread::yield();
            } while (working.load() > 0);
        });
    }
    go = true;
    for (auto& thread : threads) {
        thread.join();
    }

    for (unsigned t = 0; t < kWorkers; ++t) {
        EXPECT_EQ(failures[t], "") << "thread " << t;
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    }
    // Each library kept the one level that won; both sides report it.
    for (const PluginLibrary* library : {&jpegLibrary(), &webpLibrary()}) {
        const int level = library->extractorPlugin().logLevel();
        EXPECT_TRUE(level == 2 || level == 3);
        EXPECT_EQ(library->writerPlugin().logLevel(), level);
    }
    EXPECT_EQ(badRefusals.load(), 0);
    for (int seen : levelsSeen) {
        EXPECT_EQ(seen & ~((1 << 2) | (1 << 3)), 0);
    }
    // The results are still those of the single thread, now with a logger in place.
    for (unsigned seed = 0; seed < kPatterns; ++seed) {
        EXPECT_EQ(workOnce(seed), expected[seed]);
    }
}

} // namespace

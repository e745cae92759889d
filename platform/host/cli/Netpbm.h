#pragma once

#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <zelmar/View.h>

// The host's own reader and writer of 8-bit netpbm images (P5, P6 and P7).
namespace quorvel::host {

enum class NetpbmKind { PGM, PPM, PAM };

// The kind named by the path's extension (.pgm, .ppm, .pam, any case), if any.
std::optional<NetpbmKind> netpbmKindOf(const std::string& path);

// A P5, P6 or P7 image with maxval 255 as an in-memory view of 1 to 4 unsigned
// 8-bit channels: grey, grey with alpha, RGB, RGB with alpha. `name` is used in
// messages. Throws zelmar::Error for anything else, never trusting the header's
// sizes further than the data that actually follows it.
std::shared_ptr<zelmar::ImageView> readNetpbm(std::istream& in, const std::string& name);
std::shared_ptr<zelmar::ImageView> readNetpbmFile(const std::string& path);

// Writes a two-dimensional unsigned 8-bit view: PGM needs 1 channel, PPM 3,
// PAM 1 to 4. Throws zelmar::Error for any other view or a failed write.
void writeNetpbm(zelmar::ImageView& view, NetpbmKind kind, std::ostream& out, const std::string& name);
void writeNetpbmFile(zelmar::ImageView& view, NetpbmKind kind, const std::string& path);
// The same into `path`, naming the file `name` in messages.
void writeNetpbmFile(zelmar::ImageView& view, NetpbmKind kind, const std::string& path, const std::string& name);

} // namespace quorvel::host

// Checks of a photo file before and beside decoding it: its pixel size from
// the header (so that an oversized picture is refused before any pixel is
// decoded) and, for JPEG and PNG, a decoding pass that reports a stream that
// ends early or holds corrupt data (which the JPEG codec would otherwise
// patch over with grey, and libpng would print on stderr).
#ifndef ORVA_PHOTO_CHECK_H
#define ORVA_PHOTO_CHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace orvatool {

enum class PhotoKind { UNKNOWN, JPEG, PNG, BMP };

PhotoKind KindOf(const std::vector<uint8_t>& data);

// Width and height stated by the header of a JPEG (read by libjpeg), PNG or
// BMP file; false for other kinds or a header that cannot be read.
bool HeaderSize(const std::vector<uint8_t>& data, long long& width, long long& height);

// The channels the codecs read, unchanged, from a JPEG of one or three
// components or a PNG of grey, RGB or RGBA samples or a palette without
// transparency; false for the others, whose reading only the codecs tell.
bool HeaderChannels(const std::vector<uint8_t>& data, int& channels);

// Decodes a JPEG stream with libjpeg (at 1/8 scale: every entropy-coded
// block is still read) and returns false with libjpeg's first message when
// it fails or warns, as it does for a stream that ends early or holds
// corrupt data.
bool CheckJpegStream(const std::vector<uint8_t>& data, std::string& problem);

// Decodes a PNG stream with libpng and returns false with libpng's message
// when it fails (a stream that ends early, a bad checksum), without the
// message reaching stderr.
bool CheckPngStream(const std::vector<uint8_t>& data, std::string& problem);

}  // namespace orvatool

#endif  // ORVA_PHOTO_CHECK_H

// Reading and writing the picture files of the tools.  JPEG and PNG go
// straight through libjpeg and libpng (and written TIFF pages through
// libtiff), with the settings the toolkit's image codecs use for them (the
// same pixels, the same file bytes); every other file kind goes through the
// toolkit's image codecs, which are loaded only
// when such a file is met: their library pulls in about 140 shared libraries,
// which otherwise every start of a tool (and every import of the Python
// module) would pay for.
#ifndef ORVA_IMAGE_FILES_H
#define ORVA_IMAGE_FILES_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace orvatool {

enum class DecodeOutcome {
    DECODED,   // `rgb` holds the picture
    NOT_MINE,  // a kind (or a variant: CMYK JPEG, sizes past the codecs' limits, a JPEG whose
               // first APP1 segment is not plainly one Exif block, a PNG with an eXIf
               // chunk) left to the codecs
    FAILED,    // the stream is damaged or the decoder refused it (nothing to report here: the
               // caller's checked path names the problem)
};

// Decodes a JPEG (grey or three components) or PNG file's bytes into an
// 8-bit RGB matrix, the EXIF orientation of a JPEG applied: the pixels the
// codecs' decoding in colour gives (after the swap of red and blue).  A
// stream libjpeg warns about counts as FAILED.
DecodeOutcome DecodeRgb(const std::vector<uint8_t>& data, cv::Mat& rgb);

// Takes a JPEG's decoded RGB rows as they come, for a decoding into the
// caller's own layout without a full-size RGB matrix.
class RgbRowSink {
public:
    virtual ~RgbRowSink() = default;
    // The picture's size, before any row; false leaves the photo to
    // DecodeRgb (NOT_MINE).
    virtual bool Start(int width, int height) = 0;
    // Where row y (3 * width bytes) goes; rows come in order.
    virtual uint8_t* Row(int y) = 0;
    // Rows [y, y + rows) are written; false stops the decoding (FAILED).
    virtual bool Done(int y, int rows) = 0;
};

// Decodes a JPEG (grey or three components) whose EXIF orientation keeps it
// as stored into `sink`, row by row: the rows DecodeRgb gives.  Any other
// photo (or a turned one) is NOT_MINE; a damaged stream FAILED, possibly
// after some rows were taken.
DecodeOutcome DecodeJpegRows(const std::vector<uint8_t>& data, RgbRowSink& sink);

// True when the chunks of a PNG stream, up to its end or the first one cut
// short, include one of this type (four letters).
bool HasPngChunk(const std::vector<uint8_t>& data, const char* type);

// Encodes an 8-bit matrix of 3 channels (in RGB order, or BGR when
// `bgrOrder`) or of 1 channel as PNG or JPEG (`jpegQuality` 1..100) into
// `out`: the bytes the codecs write for it.  False when libpng or libjpeg
// fails or the matrix is of another type.
bool EncodePng(const cv::Mat& pixels, bool bgrOrder, std::vector<uint8_t>& out);
bool EncodeJpeg(const cv::Mat& pixels, bool bgrOrder, int jpegQuality, std::vector<uint8_t>& out);
// The same as TIFF (through libtiff).
bool EncodeTiff(const cv::Mat& pixels, bool bgrOrder, std::vector<uint8_t>& out);

// The toolkit's image codecs, loaded on first use (once per process).  Each
// call returns false with `error` set when their library cannot be loaded;
// otherwise they behave as the codecs' imdecode / imencode / imread (and
// throw what those throw).
bool CodecsDecode(const std::vector<uint8_t>& data, int flags, cv::Mat& out, std::string& error);
bool CodecsEncode(const std::string& ext, const cv::Mat& pixels, const std::vector<int>& params,
                  std::vector<uint8_t>& out, bool& encoded, std::string& error);
bool CodecsRead(const std::string& path, int flags, cv::Mat& out, std::string& error);
// True once the codecs' library has been loaded in this process.
bool CodecsLoaded();

}  // namespace orvatool

#endif  // ORVA_IMAGE_FILES_H

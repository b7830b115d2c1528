// Shared code of the command-line programs: decoding and encoding photos,
// building library Image records in the camera formats, argument parsing,
// JSON output and timing.
#ifndef ORVA_TOOLKIT_H
#define ORVA_TOOLKIT_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "orva/image_correction.h"

namespace orvatool {

// Why a photo could not be loaded.
enum class LoadFailure { NONE, READ, DECODE, TOO_LARGE };
// Photos above this many pixels are refused unless the caller allows more.
constexpr long long kDefaultMaxPixels = 150000000;

// Decodes a photo (EXIF orientation applied) into an 8-bit RGB matrix.
// Returns false with a one-line message naming the file when it cannot be
// read or decoded, and `why` (when given) says which.
bool LoadPhotoRgb(const std::string& path, cv::Mat& rgb, std::string& error,
                  long long maxPixels = kDefaultMaxPixels, LoadFailure* why = nullptr);
// The size and channels of a photo as stored (no orientation applied, alpha
// kept): from the header of a JPEG or PNG where it tells them, otherwise
// through the codecs.  False with a one-line message naming the file.
bool StoredLayout(const std::string& path, int& width, int& height, int& channels,
                  std::string& error);
// True for the extensions pages are written in: .png, .jpg/.jpeg, .tif/.tiff
// (any letter case).
bool IsPageExtension(const std::string& path);
// True for a .pdf path (any letter case).
bool IsPdfPath(const std::string& path);
// Encodes an RGB matrix as PNG, JPEG (at `jpegQuality`) or TIFF, chosen by the
// extension, and writes it with WriteFileAtomically.  False with a one-line
// message ("cannot write PATH: REASON") otherwise.
bool SaveRgb(const std::string& path, const cv::Mat& rgb, std::string& error, int jpegQuality = 90);
// The same without a second copy of the page: the pixels are turned into the
// encoder's BGR order in place and back again before it returns.
bool SaveRgbInPlace(const std::string& path, cv::Mat& rgb, std::string& error,
                    int jpegQuality = 90);
// Swaps the first and third channel of an 8-bit 3-channel matrix in place
// (RGB <-> BGR); other matrices are left as they are.
void SwapRedBlue(cv::Mat& image);
// Writes `data` to a temporary file next to `path` and renames it to `path`
// once every byte is written, so the file appears under its name only when it
// is complete.  Every write is checked; the message names the reason.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error);

// Creates `dir` and its missing parents; false with a message naming the
// reason otherwise.
bool MakeDirs(const std::string& dir, std::string& error);

// "rgb", "nv21", "rgba", "gray" -> ImageFormat; -1 when unknown.
int32_t ParseFormat(const std::string& name);
// --detector spec|robust: the mode argument of GetRegionCandidates
// (REGION_MODE_STANDARD, REGION_MODE_ROBUST), -1 for any other name.
int32_t ParseDetector(const std::string& name);
const char* DetectorName(int32_t mode);
// The detector orva-scan uses without --detector (robust); measure_jaccard
// keeps the standard one (kMeasureDetector) so its figures stay comparable.
extern const char* const kDefaultDetector;
extern const char* const kMeasureDetector;
const char* FormatName(int32_t format);

// An Image record with its own pixel block.
class OwnedImage {
public:
    OwnedImage() = default;
    OwnedImage(const OwnedImage&) = delete;
    OwnedImage& operator=(const OwnedImage&) = delete;
    OwnedImage(OwnedImage&&) = default;
    OwnedImage& operator=(OwnedImage&&) = default;

    // Allocates a zeroed image of the given size and format (pitches rounded
    // up to 8 bytes).  NV21 needs even sizes.
    bool Allocate(int32_t width, int32_t height, int32_t format);
    ORVA::Image* get() { return &image_; }
    const ORVA::Image* get() const { return &image_; }

private:
    ORVA::Image image_{};
    std::vector<uint8_t> storage_;
};

// An image in caller-allocated device memory (Utils::AllocateDeviceMemory),
// laid out as the library lays out the images it allocates: FORMAT_NV21 or
// FORMAT_RGB888 with pitches rounded up to 8 bytes.  Freed on destruction.
class DeviceImage {
public:
    DeviceImage() = default;
    DeviceImage(const DeviceImage&) = delete;
    DeviceImage& operator=(const DeviceImage&) = delete;
    ~DeviceImage();
    // False (and nothing allocated) for non-positive sizes, other formats,
    // byte counts beyond 2^31 - 1 or a failed allocation.
    bool Allocate(int32_t width, int32_t height, int32_t format);
    // Frees the pixels now (the record becomes empty).
    void Release();
    ORVA::Image image{};
};

// A context and an initialised image-correction object, released in reverse
// order of creation.
struct Session {
    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();
    // Creates both and calls Init; false when any step fails.
    bool Open();
    ORVA::Context* context = nullptr;
    ORVA::ImageCorrection* ic = nullptr;
};

// Converts an RGB matrix into an image of the given format.  For NV21 an odd
// width or height is cropped to even, as a camera frame always is.
bool RgbToImage(const cv::Mat& rgb, int32_t format, OwnedImage& out, std::string& error);
// Decodes a photo (LoadPhotoRgb) and converts it into a frame of the given
// format (RgbToImage); `rgb` keeps the decoded picture.
bool LoadFrame(const std::string& path, int32_t format, cv::Mat& rgb, OwnedImage& frame,
               std::string& error, long long maxPixels = kDefaultMaxPixels,
               LoadFailure* why = nullptr);
// The same without the RGB picture: a JPEG that needs no turn is decoded
// straight into the frame (NV21: a band of rows at a time), so no full-size
// RGB copy is made; anything else goes through LoadPhotoRgb.  The same frame
// and the same failures as the form above.
bool LoadFrame(const std::string& path, int32_t format, OwnedImage& frame, std::string& error,
               long long maxPixels = kDefaultMaxPixels, LoadFailure* why = nullptr);

// Converts any supported image into an RGB matrix.
bool ImageToRgb(const ORVA::Image& image, cv::Mat& rgb, std::string& error);
// The grey (COLOR_RGB2GRAY) of any supported image's RGB, converted two rows
// at a time: the same bytes as the grey of ImageToRgb's matrix, without a
// full-size RGB copy.
bool ImageToGrey(const ORVA::Image& image, cv::Mat& grey, std::string& error);
// The RGB matrix of any supported image turned clockwise by `rotation` (0,
// 90, 180 or 270 degrees), converted a band of rows at a time straight into
// its turned place: the same bytes as RotatePage of ImageToRgb's matrix,
// with one full-size matrix instead of two.
bool ImageToRgbTurned(const ORVA::Image& image, int rotation, cv::Mat& rgb, std::string& error);

// Gives the memory the heap holds free back to the system (after a large
// structure of many small blocks, such as an OCR engine, is freed), so that
// the next large buffers do not add to the process's peak.
void ReturnFreedMemory();

// Minimal command-line parser: "--name value" options, "--flag" switches
// (names listed in `flags`), everything else positional.
class Args {
public:
    Args(int argc, char** argv, const std::vector<std::string>& flags);
    bool Has(const std::string& name) const;
    std::string Get(const std::string& name, const std::string& fallback = "") const;
    int GetInt(const std::string& name, int fallback) const;
    const std::vector<std::string>& Positional() const { return positional_; }
    // Names given on the command line that are not in `known` (options and flags).
    std::vector<std::string> Unknown(const std::vector<std::string>& known) const;
    // The first fault of the command line: "unknown option --NAME" for a name
    // not in `known`, else "option --NAME needs a value"; empty when none.
    std::string Check(const std::vector<std::string>& known) const;
    // Strict integer option: `out` = fallback when absent; an error message
    // ("--NAME must be an integer from LO to HI") when the value is not a
    // whole decimal integer in [lo, hi]; empty on success.
    std::string GetIntIn(const std::string& name, long long fallback, long long lo, long long hi,
                         long long& out) const;
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

private:
    std::map<std::string, std::string> options_;
    std::vector<std::string> positional_;
    std::vector<std::string> missing_;  // options at the end without a value
    std::string error_;
};

// Parses a whole decimal integer in [lo, hi] (no spaces, no trailing text).
bool ParseInteger(const std::string& text, long long lo, long long hi, long long& out);
// Parses "a,b,c,..." into 32-bit integers; false when malformed or out of range.
bool ParseIntList(const std::string& text, std::vector<int>& values);

// The text as the contents of a JSON string: quotes, backslashes and control
// characters escaped, well-formed UTF-8 kept, and every other byte (file
// names need not be UTF-8) written as the lone surrogate \udcXX of byte XX.
std::string JsonEscape(const std::string& text);
// Monotonic milliseconds.
double NowMs();
// Milliseconds since this process started (loading included; 10 ms steps of
// the kernel's start stamp), or -1 where the system does not tell.
double ProcessElapsedMs();
// Median of a list (0 for an empty one).
double Median(std::vector<double> values);

// Draws a closed quadrilateral (corners x0,y0..x3,y3) on an RGB matrix.
void DrawQuad(cv::Mat& rgb, const int32_t* corners, const cv::Scalar& colour, int thickness);
void DrawLabel(cv::Mat& rgb, const std::string& text, cv::Point at, const cv::Scalar& colour);

}  // namespace orvatool

#endif  // ORVA_TOOLKIT_H

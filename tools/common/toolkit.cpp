/*
 * Moves pictures between files, cv::Mat matrices and ORVA frames, and gives command-line tools
 * their option parsing, JSON escaping, timing and drawing. Loading reads the whole file, compares
 * the size in its header with the limit, and only then decodes: directly if possible, otherwise
 * through stream checks and the general codecs. A frame is converted from a decoded RGB matrix or,
 * for NV21 and RGB888, filled row by row while a JPEG is decoded. Saving encodes in memory and
 * then puts the bytes in place through a temporary file and a rename. Loading and saving report
 * failure as false with a message in the caller's string.
 */
#include "common/toolkit.h"

#include <opencv2/imgcodecs.hpp>  // flags only: image_files.h loads the codecs
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "common/image_files.h"
#include "common/photo_check.h"
#include "image/image_convert.h"
#include "image/image_rows.h"

namespace orvatool {

namespace {

// Appends 64 KiB blocks until fread returns 0, which means either the end of the file or an error;
// ferror tells them apart. After a read error, data still holds the bytes that arrived before it,
// so callers must go by the result.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& data, std::string& error) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    data.clear();
    unsigned char buf[1 << 16];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.insert(data.end(), buf, buf + n);
    const bool failed = std::ferror(f) != 0;
    // Taken before fclose, which may change errno and so spoil the message.
    const int saved = errno;
    std::fclose(f);
    if (failed) error = "cannot read " + path + ": " + std::strerror(saved);
    return !failed;
}

// Decimal millions with one digit: 12345678 pixels give "12.3 MP".
std::string Megapixels(long long pixels) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f MP", double(pixels) / 1e6);
    return buf;
}

}  // namespace

namespace {

// A photo's reading, with its failures reported as LoadPhotoRgb reports them.
struct PhotoLoad {
    // The two references belong to the caller of the load and must outlive this object.
    const std::string& path;
    std::string& error;
    long long maxPixels;
    // May be null when the caller does not ask for the reason; Fail and Read test it before
    // writing.
    LoadFailure* why;

    // Returns false in every case, so a failing step can record its reason and leave in one return
    // statement.
    bool Fail(LoadFailure f, const std::string& message) {
        if (why) *why = f;
        error = message;
        return false;
    }
    // The limit as applied after decoding, for pictures whose size Read could not learn from a
    // header.
    bool TooLarge(int width, int height) {
        return Fail(LoadFailure::TOO_LARGE,
                    "cannot decode " + path + ": " + std::to_string(width) + " x " +
                        std::to_string(height) + " pixels is above the limit of " +
                        Megapixels(maxPixels) + " (--max-pixels)");
    }
    // The file's bytes, refused when its header states too many pixels.
    bool Read(std::vector<uint8_t>& data) {
        // Cleared once, at the start of a load: Decode writes a reason only on failure, so a
        // successful load ends with NONE.
        if (why) *why = LoadFailure::NONE;
        if (!ReadWholeFile(path, data, error)) return Fail(LoadFailure::READ, error);
        // The size first: a small file can state a huge picture.
        long long w = 0, h = 0;
        // A file whose header gives no size passes here and is measured by Decode once its pixels
        // exist.
        if (HeaderSize(data, w, h) && w * h > maxPixels)
            return Fail(LoadFailure::TOO_LARGE,
                        "cannot decode " + path + ": " + std::to_string(w) + " x " +
                            std::to_string(h) + " pixels (" + Megapixels(w * h) +
                            ") is above the limit of " + Megapixels(maxPixels) +
                            " (--max-pixels)");
        return true;
    }
    // The picture of `data` as RGB; `refused` when libjpeg has already
    // refused the stream (it goes straight to the checked path).
    bool Decode(const std::vector<uint8_t>& data, cv::Mat& rgb, bool refused = false);
};

bool PhotoLoad::Decode(const std::vector<uint8_t>& data, cv::Mat& rgb, bool refused) {
    // JPEG and PNG straight through their libraries (one pass, which also
    // finds a damaged stream); anything else, and a stream they refuse, takes
    // the checked path through the codecs, which names the problem.
    // (Read has refused a JPEG or PNG whose header states more pixels than
    // allowed: the header libjpeg reads, and IHDR, which libpng needs first.)
    if (!refused && DecodeRgb(data, rgb) == DecodeOutcome::DECODED) return true;
    std::string problem;
    // A JPEG or PNG that fails its stream check is refused here with the specific problem and
    // never reaches the codecs. One that passes, and any other kind, goes on to them.
    const PhotoKind kind = KindOf(data);
    if (kind == PhotoKind::JPEG && !CheckJpegStream(data, problem))
        return Fail(LoadFailure::DECODE,
                    "cannot decode " + path + ": truncated or corrupt JPEG data (" + problem + ")");
    if (kind == PhotoKind::PNG && !CheckPngStream(data, problem))
        return Fail(LoadFailure::DECODE,
                    "cannot decode " + path + ": truncated or corrupt PNG data (" + problem + ")");
    cv::Mat bgr;
    try {
        // applies EXIF orientation
        if (!CodecsDecode(data, cv::IMREAD_COLOR, bgr, problem))
            return Fail(LoadFailure::DECODE, "cannot decode " + path + ": " + problem);
    } catch (const cv::Exception& e) {
        // The decoder's own pixel limit is the one exception worth naming.
        if (e.err.find("CV_IO_MAX_IMAGE_PIXELS") != std::string::npos)
            return Fail(
                LoadFailure::TOO_LARGE,
                "cannot decode " + path + ": the picture is beyond the decoder's pixel limit");
        return Fail(LoadFailure::DECODE, "cannot decode " + path + ": " + e.err);
    }
    // The codecs can also end without an exception and without a picture.
    if (bgr.empty())
        return Fail(LoadFailure::DECODE, "cannot decode " + path + ": not a supported image");
    // Multiplied as doubles because the int product could overflow: 50000 x 50000 is 2.5e9, more
    // than an int holds.
    if (double(bgr.cols) * bgr.rows > double(maxPixels)) return TooLarge(bgr.cols, bgr.rows);
    // In place: the decoded picture stays the only full-size copy.
    SwapRedBlue(bgr);
    // Shares the pixel buffer instead of copying it; despite its name, bgr holds RGB order since
    // the swap above.
    rgb = bgr;
    return true;
}

// Decoded rows straight into an NV21 or RGB888 frame: RGB888 rows land in
// place, NV21 ones go through a band of rows converted as it fills (the same
// bytes as RgbToImage's conversion of the whole picture, cropped to even
// sizes).
class FrameRows final : public RgbRowSink {
public:
    // Keeps a reference to the frame and fills it during decoding, so the frame must outlive this
    // sink.
    FrameRows(int32_t format, OwnedImage& frame) : format_(format), frame_(frame) {}
    bool Start(int width, int height) override {
        width_ = width;
        // NV21 stores one chroma pair per 2 x 2 pixels, so odd sizes lose their last column or
        // row: 101 x 51 becomes 100 x 50.
        const int w = format_ == ORVA::FORMAT_NV21 ? width & ~1 : width;
        const int h = format_ == ORVA::FORMAT_NV21 ? height & ~1 : height;
        if (w < 1 || h < 1) return false;  // the whole-picture path reports it
        // Running out of memory is turned into a refusal, so that no exception passes through the
        // decoder that calls this.
        try {
            if (!frame_.Allocate(w, h, format_)) return false;
            // The band is as wide as the source picture, not the cropped frame, because the
            // decoder writes whole rows, including an odd last column.
            if (format_ == ORVA::FORMAT_NV21) band_.resize(size_t(kBand) * 3 * size_t(width));
            spare_.resize(3 * size_t(width));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    // Tells the decoder where to write row y. For NV21 the place is reused every kBand rows: row
    // 17 goes to band row 1, so rows 0 to 15 must have been converted by then.
    uint8_t* Row(int y) override {
        const ORVA::Image& f = *frame_.get();
        if (y >= f.nHeight) return spare_.data();  // the odd last row NV21 drops
        if (format_ == ORVA::FORMAT_RGB888) return f.pData + size_t(y) * size_t(f.nStrides[0]);
        return band_.data() + size_t(y % kBand) * 3 * size_t(width_);
    }
    // Called after rows y to y + rows - 1 are written. NV21 converts only when the rows end on a
    // band boundary or at the frame's last row, so one call must not run past a boundary without
    // ending on one, or the band would be overwritten unconverted.
    bool Done(int y, int rows) override {
        ORVA::Image& f = *frame_.get();
        if (format_ != ORVA::FORMAT_NV21 || y >= f.nHeight) return true;
        // Leaves out the odd last row, which went to spare_ and not into the band.
        const int end = std::min(y + rows, int(f.nHeight));
        if (end % kBand != 0 && end != f.nHeight) return true;
        // Start of the band that holds row end - 1. With 40 rows, end = 16 gives first = 0 and 16
        // rows; end = 40 gives first = 39 / 16 * 16 = 32 and the remaining 8 rows.
        const int first = (end - 1) / kBand * kBand;
        return ORVA::WriteRowsFromRGB888(band_.data(), 3 * width_, first, end - first, f) ==
               ORVA::SUCCESS;
    }

private:
    static constexpr int kBand = 16;  // even: whole NV21 row pairs per band
    int32_t format_;
    OwnedImage& frame_;
    // Width of the source picture, before any cropping; it sets the distance between band rows.
    int width_ = 0;
    std::vector<uint8_t> band_, spare_;
};

}  // namespace

bool LoadPhotoRgb(const std::string& path, cv::Mat& rgb, std::string& error, long long maxPixels,
                  LoadFailure* why) {
    PhotoLoad load{path, error, maxPixels, why};
    std::vector<uint8_t> data;
    // Read has to come first: it applies the pixel limit to the header before Decode allocates a
    // full picture.
    return load.Read(data) && load.Decode(data, rgb);
}

bool StoredLayout(const std::string& path, int& width, int& height, int& channels,
                  std::string& error) {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(path, data, error)) return false;
    long long w = 0, h = 0;
    // Both header readers must succeed; otherwise the picture is decoded just to measure it. This
    // path needs no pixel decoding.
    if (HeaderSize(data, w, h) && HeaderChannels(data, channels)) {
        width = int(w);
        height = int(h);
        return true;
    }
    cv::Mat raw;
    try {
        // IMREAD_UNCHANGED keeps the channels as stored and ignores EXIF orientation, so the sizes
        // are those in the file and may be swapped against what LoadPhotoRgb yields for a turned
        // photo.
        if (!CodecsRead(path, cv::IMREAD_UNCHANGED | cv::IMREAD_ANYDEPTH, raw, error)) return false;
    } catch (const cv::Exception&) {}
    // An exception swallowed above also ends here if it left no picture, and gets this general
    // message.
    if (raw.empty()) {
        error = "cannot decode " + path;
        return false;
    }
    width = raw.cols;
    height = raw.rows;
    channels = raw.channels();
    return true;
}

namespace {

std::string LowerExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder name: "scans.v2/page" has no extension,
    // while "scans.v2/page.PNG" has ".png".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    return ext;
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool WriteAll(int fd, const unsigned char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        // A signal interrupted the call before anything was written, so the same bytes are tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; EIO gives the caller something to report and the
            // loop cannot spin for ever.
            if (n == 0) errno = EIO;
            return false;
        }
        // write may take only part of the data, so the next round continues with the rest.
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

bool IsPageExtension(const std::string& path) {
    const std::string ext = LowerExtension(path);
    return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff";
}

bool IsPdfPath(const std::string& path) { return LowerExtension(path) == ".pdf"; }

// Writes to a temporary file and renames it over the target only when every step has succeeded.
// Until then an existing file at path stays as it was, and readers see the old contents or the
// new, not a half-written page.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string& error) {
    const size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // "out/page.png" gives "out/.page.png.XXXXXX".
    std::string temp = (slash == std::string::npos ? "" : dir) + "." + name + ".XXXXXX";
    // mkstemp replaces the X's in place, so it needs a writable buffer ending in a null character.
    std::vector<char> templ(temp.begin(), temp.end());
    templ.push_back('\0');
    const int fd = ::mkstemp(templ.data());
    if (fd < 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    temp = templ.data();
    bool ok = WriteAll(fd, static_cast<const unsigned char*>(data), size);
    // Kept apart from errno, which the calls below may change; each later step replaces it only if
    // all was well so far, so the first failure is the one reported.
    int saved = errno;
    // Pages are readable like any file the user creates.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkstemp creates the file for its owner alone. The usual mode is restored from the umask,
    // which can only be read by setting it: a mask of 022 gives 0644.
    if (ok && ::fchmod(fd, 0666 & ~mask) != 0) ok = false, saved = errno;
    // Closed after a failed write too, so the descriptor does not leak. A close error counts as a
    // failed save, since delayed write errors can first appear here.
    if (::close(fd) != 0 && ok) ok = false, saved = errno;
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false, saved = errno;
    if (!ok) {
        ::unlink(temp.c_str());
        error = "cannot write " + path + ": " + std::strerror(saved);
    }
    return ok;
}

namespace {

// Pages of 1 or 3 channels are coded by the tool itself (in either channel
// order); the rest goes through the codecs.
bool OwnEncoder(const std::string& ext, const cv::Mat& pixels) {
    // Depth matters as well as channels: a 16-bit or four-channel page is left to the codecs even
    // when its extension is on this list.
    return (ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".tif" || ext == ".tiff") &&
           pixels.depth() == CV_8U && (pixels.channels() == 1 || pixels.channels() == 3);
}

bool CheckPageExtension(const std::string& path, std::string& error) {
    if (IsPageExtension(path)) return true;
    error = "cannot write " + path + ": unsupported extension (use .png, .jpg, .tif)";
    return false;
}

// Codes a matrix OwnEncoder takes and writes it.
bool SaveOwn(const std::string& path, const cv::Mat& pixels, bool bgrOrder, std::string& error,
             int jpegQuality) {
    std::vector<uint8_t> encoded;
    const std::string ext = LowerExtension(path);
    // The last branch takes whatever is neither PNG nor TIFF as JPEG, which holds only because
    // OwnEncoder limits the extensions. The quality setting affects JPEG alone.
    const bool ok = ext == ".png"                    ? EncodePng(pixels, bgrOrder, encoded)
                    : ext == ".tif" || ext == ".tiff" ? EncodeTiff(pixels, bgrOrder, encoded)
                                                      : EncodeJpeg(pixels, bgrOrder, jpegQuality, encoded);
    if (!ok) {
        error = "cannot write " + path + ": encoding failed";
        return false;
    }
    return WriteFileAtomically(path, encoded.data(), encoded.size(), error);
}

// Encodes a BGR (or grey) matrix by the path's extension and writes it.
bool SaveBgr(const std::string& path, const cv::Mat& bgr, std::string& error, int jpegQuality) {
    if (!CheckPageExtension(path, error)) return false;
    const std::string ext = LowerExtension(path);
    if (OwnEncoder(ext, bgr)) return SaveOwn(path, bgr, true, error, jpegQuality);
    // Left empty for PNG and TIFF, so the encoder uses its defaults.
    std::vector<int> params;
    if (ext == ".jpg" || ext == ".jpeg") params = {cv::IMWRITE_JPEG_QUALITY, jpegQuality};
    std::vector<unsigned char> encoded;
    try {
        // Two kinds of failure are told apart: CodecsEncode returning false, with its text in
        // error, and an encoder that ran but reported no result through this variable.
        bool coded = false;
        if (!CodecsEncode(ext, bgr, params, encoded, coded, error)) {
            error = "cannot write " + path + ": " + error;
            return false;
        }
        if (!coded) {
            error = "cannot write " + path + ": encoding failed";
            return false;
        }
    } catch (const cv::Exception& e) {
        error = "cannot write " + path + ": " + e.err;
        return false;
    }
    return WriteFileAtomically(path, encoded.data(), encoded.size(), error);
}

}  // namespace

bool SaveRgb(const std::string& path, const cv::Mat& rgb, std::string& error, int jpegQuality) {
    // Only three-channel pictures have their colours reordered; grey and other layouts are passed
    // on as they are.
    if (rgb.channels() != 3) return SaveBgr(path, rgb, error, jpegQuality);
    if (!CheckPageExtension(path, error)) return false;
    if (OwnEncoder(LowerExtension(path), rgb)) return SaveOwn(path, rgb, false, error, jpegQuality);
    // The caller's matrix is const, so the reordering needs a second full-size picture;
    // SaveRgbInPlace avoids that copy.
    cv::Mat bgr;
    cv::cvtColor(rgb, bgr, cv::COLOR_RGB2BGR);
    return SaveBgr(path, bgr, error, jpegQuality);
}

// Exchanging the two channels is its own inverse: it turns RGB into BGR and back, and a second
// call restores the picture. Matrices that are not 8-bit with three channels are left untouched.
void SwapRedBlue(cv::Mat& image) {
    if (image.type() != CV_8UC3) return;
    // A band at a time through a small buffer: the conversion given the same
    // matrix as source and destination would copy the whole source first.
    constexpr int kBand = 16;
    cv::Mat band;
    for (int y = 0; y < image.rows; y += kBand) {
        // A view into the image, not a copy. Because band has the same size and type, copyTo
        // writes through it into the picture. An image of 40 rows is done as 16, 16 and 8.
        cv::Mat rows = image.rowRange(y, std::min(image.rows, y + kBand));
        cv::cvtColor(rows, band, cv::COLOR_RGB2BGR);
        band.copyTo(rows);
    }
}

bool SaveRgbInPlace(const std::string& path, cv::Mat& rgb, std::string& error, int jpegQuality) {
    if (rgb.channels() == 3 && OwnEncoder(LowerExtension(path), rgb))
        return SaveOwn(path, rgb, false, error, jpegQuality);
    // The caller's pixels are in BGR order while SaveBgr runs, so nothing else may read the matrix
    // during the call. The second swap puts them back whether or not the save succeeded.
    SwapRedBlue(rgb);
    const bool ok = SaveBgr(path, rgb, error, jpegQuality);
    SwapRedBlue(rgb);
    return ok;
}

namespace {

bool IsDir(const std::string& path) {
    struct stat st;
    // stat follows symbolic links, so a link to a folder counts as a folder.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Creates each missing level from the left: "a/b/c" tries "a", "a/b", then "a/b/c". A leading
// slash gives an empty first prefix, which is skipped.
bool MakeDirs(const std::string& dir, std::string& error) {
    std::string partial;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            // EEXIST is accepted because another process may create the folder between the test
            // and mkdir. If something other than a folder has the name, the final IsDir test
            // catches it.
            if (!partial.empty() && !IsDir(partial) && mkdir(partial.c_str(), 0777) != 0 &&
                errno != EEXIST) {
                error = "cannot create folder " + dir + ": " + std::strerror(errno);
                return false;
            }
        }
        if (i < dir.size()) partial += dir[i];
    }
    if (IsDir(dir)) return true;
    error = "cannot create folder " + dir + ": not a folder";
    return false;
}

// Names are matched exactly, in lower case; -1 stands for an unknown name and has to be checked by
// the caller.
int32_t ParseFormat(const std::string& name) {
    if (name == "rgb" || name == "rgb888") return ORVA::FORMAT_RGB888;
    if (name == "nv21") return ORVA::FORMAT_NV21;
    if (name == "rgba" || name == "rgba8888") return ORVA::FORMAT_RGBA8888;
    if (name == "gray" || name == "grey") return ORVA::FORMAT_GRAY;
    return -1;
}

// Both constants are names that ParseDetector accepts.
const char* const kDefaultDetector = "robust";
const char* const kMeasureDetector = "spec";

int32_t ParseDetector(const std::string& name) {
    if (name == "spec") return ORVA::REGION_MODE_STANDARD;
    if (name == "robust") return ORVA::REGION_MODE_ROBUST;
    return -1;
}

// Any mode other than the robust one is named "spec", including the -1 that ParseDetector returns
// for an unknown name.
const char* DetectorName(int32_t mode) {
    return mode == ORVA::REGION_MODE_ROBUST ? "robust" : "spec";
}

// Apart from "unknown", each name returned here is accepted by ParseFormat and leads back to the
// same format.
const char* FormatName(int32_t format) {
    switch (format) {
        case ORVA::FORMAT_GRAY: return "gray";
        case ORVA::FORMAT_NV21: return "nv21";
        case ORVA::FORMAT_RGB888: return "rgb";
        case ORVA::FORMAT_RGBA8888: return "rgba";
        default: return "unknown";
    }
}

// Lays the planes out in one zeroed block and points the image at it. The image is reset first, so
// after a refusal it holds no pointer into the cleared storage.
bool OwnedImage::Allocate(int32_t width, int32_t height, int32_t format) {
    image_ = ORVA::Image{};
    storage_.clear();
    if (width <= 0 || height <= 0) return false;
    int64_t pitch0 = 0, pitch1 = 0, rows1 = 0;
    switch (format) {
        // Adding 7 and clearing the low three bits rounds up to a multiple of 8: a width of 100
        // gives a pitch of 104.
        case ORVA::FORMAT_GRAY: pitch0 = (width + 7) & ~7; break;
        case ORVA::FORMAT_NV21:
            // Interleaved chroma has one V and one U byte per two pixels, so its rows are as long
            // as the luma rows, but there are half as many. A 100 x 50 frame takes 104 * 50 + 104
            // * 25 = 7800 bytes.
            pitch0 = pitch1 = (width + 7) & ~7;
            rows1 = height / 2;
            break;
        // Computed in 64 bits so that three times a large width cannot overflow; 100 pixels take
        // 300 bytes, padded to 304.
        case ORVA::FORMAT_RGB888: pitch0 = (3 * int64_t(width) + 7) & ~int64_t(7); break;
        case ORVA::FORMAT_RGBA8888: pitch0 = 4 * int64_t(width); break;
        default: return false;
    }
    storage_.assign(size_t(pitch0 * height + pitch1 * rows1), 0);
    image_.pData = storage_.data();
    image_.nWidth = width;
    image_.nHeight = height;
    image_.nStride = int32_t(pitch0);
    image_.nStrides[0] = int32_t(pitch0);
    image_.nStrides[1] = int32_t(pitch1);
    image_.sFormat = format;
    image_.nChannels = format == ORVA::FORMAT_GRAY ? 1 : (format == ORVA::FORMAT_RGBA8888 ? 4 : 3);
    return true;
}

// The object owns its device block, so a plain copy of the image struct must not be used after
// this object is gone.
DeviceImage::~DeviceImage() { ORVA::Utils::FreeDeviceMemory(image.pData); }

void DeviceImage::Release() {
    ORVA::Utils::FreeDeviceMemory(image.pData);
    // Forgetting the pointer keeps the destructor, or the next Allocate, from freeing the same
    // block again.
    image = ORVA::Image{};
}

// Accepts NV21 and RGB888 only. The old block is released first, so a failed call leaves an empty
// image and not the previous one.
bool DeviceImage::Allocate(int32_t width, int32_t height, int32_t format) {
    Release();
    if (width <= 0 || height <= 0) return false;
    int64_t pitch0, pitch1 = 0, rows1 = 0;
    if (format == ORVA::FORMAT_NV21) {
        pitch0 = pitch1 = (int64_t(width) + 7) & ~int64_t(7);
        rows1 = height / 2;
    } else if (format == ORVA::FORMAT_RGB888) {
        pitch0 = (3 * int64_t(width) + 7) & ~int64_t(7);
    } else {
        return false;
    }
    const int64_t bytes = pitch0 * height + pitch1 * rows1;
    // Checked in 64 bits before the size is narrowed for the allocator. RGB888 at 30000 x 30000
    // needs 90000 * 30000 = 2.7e9 bytes and is refused.
    if (bytes > 0x7FFFFFFF) return false;
    image.pData = static_cast<uint8_t*>(ORVA::Utils::AllocateDeviceMemory(uint32_t(bytes)));
    if (image.pData == nullptr) return false;
    image.nWidth = width;
    image.nHeight = height;
    image.nStride = image.nStrides[0] = int32_t(pitch0);
    image.nStrides[1] = int32_t(pitch1);
    image.sFormat = format;
    image.nChannels = 3;
    return true;
}

// The correction object was created from the context, so it is deleted before it.
Session::~Session() {
    ORVA::ImageCorrection::deleteInstance(ic);
    ORVA::Context::deleteInstance(context);
}

// To be called once per Session, since a second call would overwrite the pointers to live objects.
// After a failure, whatever was created stays in the members for the destructor.
bool Session::Open() {
    context = ORVA::Context::newInstance(ORVA::OPERATION_MODE_DEFAULT);
    if (context == nullptr) return false;
    ic = ORVA::ImageCorrection::newInstance(context, ORVA::IMAGE_MODE_DEFAULT);
    return ic != nullptr && ic->Init() == ORVA::SUCCESS;
}

bool RgbToImage(const cv::Mat& rgbIn, int32_t format, OwnedImage& out, std::string& error) {
    if (rgbIn.empty() || rgbIn.type() != CV_8UC3) {
        error = "expected an 8-bit RGB picture";
        return false;
    }
    cv::Mat rgb = rgbIn;
    // The crop is a view on the caller's pixels, so nothing is copied. A picture one pixel wide or
    // high becomes empty here and is reported below.
    if (format == ORVA::FORMAT_NV21) rgb = rgbIn(cv::Rect(0, 0, rgbIn.cols & ~1, rgbIn.rows & ~1));
    if (rgb.empty()) {
        error = "picture too small for NV21";
        return false;
    }
    // The sizes are known to be positive here, so a refusal means the format.
    if (!out.Allocate(rgb.cols, rgb.rows, format)) {
        error = "unsupported format";
        return false;
    }
    ORVA::Image* img = out.get();
    // The row step is passed along with the width because a cropped view keeps the longer rows of
    // the picture it came from.
    ORVA::Status s =
        ORVA::ConvertPixels(ORVA::FORMAT_RGB888, rgb.data, rgb.cols, rgb.rows, int32_t(rgb.step[0]),
                            0, format, img->pData, img->nStrides[0], img->nStrides[1]);
    if (s != ORVA::SUCCESS) {
        error = std::string("conversion failed: ") + ORVA::StatusName(s);
        return false;
    }
    return true;
}

namespace {

// Adds the path to the conversion's message and files the failure under DECODE. On success the
// reason is left as the load set it.
bool FrameOfRgb(const std::string& path, const cv::Mat& rgb, int32_t format, OwnedImage& frame,
                std::string& error, LoadFailure* why) {
    if (RgbToImage(rgb, format, frame, error)) return true;
    error = "cannot use " + path + ": " + error;
    if (why) *why = LoadFailure::DECODE;
    return false;
}

}  // namespace

bool LoadFrame(const std::string& path, int32_t format, cv::Mat& rgb, OwnedImage& frame,
               std::string& error, long long maxPixels, LoadFailure* why) {
    if (!LoadPhotoRgb(path, rgb, error, maxPixels, why)) return false;
    // The decoded picture stays in rgb even if its conversion to a frame fails.
    return FrameOfRgb(path, rgb, format, frame, error, why);
}

// Tries to fill the frame straight from the JPEG rows, so that no full RGB picture is needed
// beside it, and falls back to decoding the whole picture and converting it.
bool LoadFrame(const std::string& path, int32_t format, OwnedImage& frame, std::string& error,
               long long maxPixels, LoadFailure* why) {
    PhotoLoad load{path, error, maxPixels, why};
    std::vector<uint8_t> data;
    if (!load.Read(data)) return false;
    bool refused = false;
    if (format == ORVA::FORMAT_NV21 || format == ORVA::FORMAT_RGB888) {
        FrameRows rows(format, frame);
        // (Its stored size is the header's, checked by Read.)
        const DecodeOutcome outcome = DecodeJpegRows(data, rows);
        if (outcome == DecodeOutcome::DECODED) return true;
        // Drops a partly filled frame before the fallback, which needs memory for a whole picture.
        frame = OwnedImage();
        // Only a stream that failed in decoding skips the direct decoder in Decode; after any
        // other outcome, such as a file this path does not take, Decode still tries it.
        refused = outcome == DecodeOutcome::FAILED;
    }
    cv::Mat rgb;
    return load.Decode(data, rgb, refused) && FrameOfRgb(path, rgb, format, frame, error, why);
}

bool ImageToRgb(const ORVA::Image& image, cv::Mat& rgb, std::string& error) {
    if (image.nWidth <= 0 || image.nHeight <= 0 || image.pData == nullptr) {
        error = "empty image";
        return false;
    }
    // create keeps the present buffer if size and type already match, so a matrix reused from
    // picture to picture is not reallocated.
    rgb.create(image.nHeight, image.nWidth, CV_8UC3);
    ORVA::Status s = ORVA::ConvertPixels(image.sFormat, image.pData, image.nWidth, image.nHeight,
                                         image.nStrides[0], image.nStrides[1], ORVA::FORMAT_RGB888,
                                         rgb.data, int32_t(rgb.step[0]), 0);
    if (s != ORVA::SUCCESS) {
        error = std::string("conversion failed: ") + ORVA::StatusName(s);
        return false;
    }
    return true;
}

// Produces grey from any valid format, always by way of RGB, without building a full RGB copy:
// RGB888 is read in place and the others pass through a buffer of two rows.
bool ImageToGrey(const ORVA::Image& image, cv::Mat& grey, std::string& error) {
    if (!ORVA::IsValidImage(&image)) {
        error = "empty image";
        return false;
    }
    grey.create(image.nHeight, image.nWidth, CV_8UC1);
    if (image.sFormat == ORVA::FORMAT_RGB888) {
        // Wraps the image's own memory; the stride is given because its rows may carry padding.
        const cv::Mat rgb(image.nHeight, image.nWidth, CV_8UC3, image.pData,
                          size_t(image.nStrides[0]));
        cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
        return true;
    }
    int32_t xa = 0, xb = 0;
    ORVA::RowPairColumns(image, 0, image.nWidth, xa, xb);
    cv::Mat pair(2, image.nWidth, CV_8UC3);
    for (int y = 0; y < image.nHeight; y += 2) {
        const ORVA::Status s =
            ORVA::ConvertRowPairToRGB888(image, y, xa, xb, pair.data, int32_t(pair.step[0]));
        if (s != ORVA::SUCCESS) {
            error = std::string("conversion failed: ") + ORVA::StatusName(s);
            return false;
        }
        // An odd height leaves one row in the last pair: at 51 rows, y = 50 gives rows = 1, and
        // the second buffer row is ignored.
        const int rows = std::min(2, image.nHeight - y);
        cv::cvtColor(pair.rowRange(0, rows), grey.rowRange(y, y + rows), cv::COLOR_RGB2GRAY);
    }
    return true;
}

// Converts and turns the image in bands, so there is no unturned full-size copy. Angles other than
// 90, 180 and 270 give the picture unturned.
bool ImageToRgbTurned(const ORVA::Image& image, int rotation, cv::Mat& rgb, std::string& error) {
    if (rotation != 90 && rotation != 180 && rotation != 270) return ImageToRgb(image, rgb, error);
    if (!ORVA::IsValidImage(&image)) {
        error = "empty image";
        return false;
    }
    const int w = image.nWidth, h = image.nHeight;
    // A quarter turn exchanges width and height; half a turn keeps them.
    rgb.create(rotation == 180 ? h : w, rotation == 180 ? w : h, CV_8UC3);
    const int code = rotation == 90    ? cv::ROTATE_90_CLOCKWISE
                     : rotation == 180 ? cv::ROTATE_180
                                       : cv::ROTATE_90_COUNTERCLOCKWISE;
    int32_t xa = 0, xb = 0;
    ORVA::RowPairColumns(image, 0, w, xa, xb);
    constexpr int kBand = 16;  // even: whole row pairs
    cv::Mat band(kBand, w, CV_8UC3);
    for (int y0 = 0; y0 < h; y0 += kBand) {
        const int rows = std::min(kBand, h - y0);
        // With an odd height the last pair starts on the final row. The even band has room for
        // both rows of that pair, and only the first is turned below.
        for (int y = y0; y < y0 + rows; y += 2) {
            const ORVA::Status s = ORVA::ConvertRowPairToRGB888(image, y, xa, xb, band.ptr(y - y0),
                                                                int32_t(band.step[0]));
            if (s != ORVA::SUCCESS) {
                error = std::string("conversion failed: ") + ORVA::StatusName(s);
                return false;
            }
        }
        // Rows [y0, y0 + rows) of the page land in these columns (a quarter
        // turn) or rows (half a turn) of the turned page.
        cv::Mat place = rotation == 90    ? rgb.colRange(h - y0 - rows, h - y0)
                        : rotation == 270 ? rgb.colRange(y0, y0 + rows)
                                          : rgb.rowRange(h - y0 - rows, h - y0);
        // place already has the size and type of the result, so rotate writes into rgb. For a
        // clockwise quarter turn of 40 rows, rows 0 to 15 fill columns 24 to 39 and the last 8
        // rows fill columns 0 to 7: the top of the page becomes the right edge.
        cv::rotate(band.rowRange(0, rows), place, code);
    }
    return true;
}

void ReturnFreedMemory() {
#if defined(__GLIBC__)
    // free may keep released memory within the process; this hands what it can back to the system.
    // Without glibc the function does nothing.
    malloc_trim(0);
#endif
}

// Starts at argv[0], so the caller must pass the arguments without the program name or it becomes
// the first positional one. Names in flags take no value; other options take theirs after '=' or
// from the next argument.
Args::Args(int argc, char** argv, const std::vector<std::string>& flags) {
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        // A bare "--" is too short to be an option and is kept as a positional argument, as are
        // single-dash words other than "-o".
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            std::string name = a.substr(2);
            std::string value;
            size_t eq = name.find('=');
            // Comes before the flag test, so a flag can also be given a value: "--name=0" stores
            // "0".
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            } else if (std::find(flags.begin(), flags.end(), name) != flags.end()) {
                value = "1";
            } else if (i + 1 < argc) {
                // The next argument is taken as the value whatever it looks like, even if it
                // begins with "--".
                value = argv[++i];
            } else {
                missing_.push_back(name);
                if (error_.empty()) error_ = "option --" + name + " needs a value";
            }
            // A repeated option keeps its last value. One with its value missing is stored as
            // well, so Has reports it and Unknown can check its name.
            options_[name] = value;
        } else if (a == "-o" && i + 1 < argc) {
            options_["output"] = argv[++i];
        } else if (a == "-o") {
            error_ = "option -o needs a value";
        } else {
            positional_.push_back(a);
        }
    }
}

bool Args::Has(const std::string& name) const { return options_.count(name) != 0; }

std::string Args::Get(const std::string& name, const std::string& fallback) const {
    auto it = options_.find(name);
    return it == options_.end() ? fallback : it->second;
}

// The whole text must be a number: "12x" gives the fallback without any message. GetIntIn is the
// one that reports bad input.
int Args::GetInt(const std::string& name, int fallback) const {
    auto it = options_.find(name);
    if (it == options_.end()) return fallback;
    char* end = nullptr;
    long v = std::strtol(it->second.c_str(), &end, 10);
    if (end == it->second.c_str() || *end != '\0') return fallback;
    return int(v);
}

std::vector<std::string> Args::Unknown(const std::vector<std::string>& known) const {
    std::vector<std::string> unknown;
    for (const auto& kv : options_)
        if (std::find(known.begin(), known.end(), kv.first) == known.end())
            unknown.push_back(kv.first);
    return unknown;
}

std::string Args::Check(const std::vector<std::string>& known) const {
    const std::vector<std::string> unknown = Unknown(known);
    // Unknown names are reported before a missing value: a misspelt flag at the end of the line
    // also looks like an option without its value, and the spelling is the real mistake.
    if (!unknown.empty()) return "unknown option --" + unknown[0];
    return error_;
}

// Returns the message to show, if there is one. out is set on every path, to the parsed number or
// to the fallback, so it can be read even after an error.
std::string Args::GetIntIn(const std::string& name, long long fallback, long long lo, long long hi,
                           long long& out) const {
    out = fallback;
    auto it = options_.find(name);
    if (it == options_.end()) return "";
    if (ParseInteger(it->second, lo, hi, out)) return "";
    out = fallback;
    return "--" + name + " must be an integer from " + std::to_string(lo) + " to " +
           std::to_string(hi) + " (got '" + it->second + "')";
}

// Accepts only a complete decimal number from lo to hi, both included, and leaves out unchanged
// otherwise. Leading space is tested by hand because strtoll would skip it.
bool ParseInteger(const std::string& text, long long lo, long long hi, long long& out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno == ERANGE || end == text.c_str() || *end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

// "3,-1,20" gives three values; empty text, "1,,2", "1," and "1, 2" are refused. After a refusal,
// values may still hold the numbers read before the bad one.
bool ParseIntList(const std::string& text, std::vector<int>& values) {
    values.clear();
    const char* p = text.c_str();
    while (*p) {
        if (std::isspace(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        errno = 0;
        long long v = std::strtoll(p, &end, 10);
        // For "1,,2" the second round starts on a comma, so strtoll consumes nothing and end
        // equals p.
        if (end == p || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return false;
        values.push_back(int(v));
        p = end;
        if (*p == ',') {
            ++p;
            // A trailing comma has to be refused here, as the loop would simply end on it.
            if (*p == '\0') return false;
        } else if (*p != '\0') {
            return false;
        }
    }
    return !values.empty();
}

namespace {

// Length of the well-formed UTF-8 sequence at text[i], 0 when it is not one.
size_t Utf8Length(const std::string& text, size_t i) {
    // Bytes are compared as unsigned; plain char may be signed, which would make values from 0x80
    // up negative.
    const auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char c = at(i);
    size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte sequences begin at 0xC2.
    // A stray continuation byte matches no branch and yields 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {  // no overlong forms, no surrogates
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {  // no overlong forms, nothing above U+10FFFF
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    // The length test stands first, so a sequence cut off at the end of the text is not read
    // beyond it. E2 82 AC passes as 3 bytes; ED A0 80 fails because its second byte is above 0x9F.
    if (i + n > text.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
    return n;
}

}  // namespace

// Escapes the contents only; the surrounding quotes are up to the caller. Valid UTF-8 is copied
// unchanged.
std::string JsonEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    char buf[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else if (c < 0x80) {
                    out += char(c);
                } else if (const size_t n = Utf8Length(text, i)) {
                    out.append(text, i, n);
                    // The loop's own ++i accounts for the remaining byte of the sequence.
                    i += n - 1;
                } else {
                    // A byte that is not UTF-8 (file names are bytes): the
                    // lone surrogate U+DC00 + byte, from which the byte can be
                    // recovered (Python's "surrogateescape").
                    std::snprintf(buf, sizeof buf, "\\udc%02x", c);
                    out += buf;
                }
        }
    }
    return out;
}

// Counts from an arbitrary start on a clock that never goes backwards, so only differences between
// two calls mean anything.
double NowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// Milliseconds since the process started, including the time before main; -1 where this cannot be
// found out. The precision is one clock tick, or 10 ms at 100 ticks per second.
double ProcessElapsedMs() {
#ifdef __linux__
    FILE* f = std::fopen("/proc/self/stat", "r");
    if (f == nullptr) return -1.0;
    char line[1024];
    const bool read = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!read) return -1.0;
    // Field 22, the start time in clock ticks since boot, counted after the
    // command name (which may hold spaces) closes with ')'.
    const char* p = std::strrchr(line, ')');
    if (p == nullptr) return -1.0;
    unsigned long long start = 0;
    // The name is field 2, and each space after it opens the next field, so the 20th space leads
    // to field 22.
    int field = 2;
    for (const char* q = p + 1; *q != '\0'; ++q) {
        if (*q == ' ') {
            ++field;
            if (field == 22) {
                start = std::strtoull(q + 1, nullptr, 10);
                break;
            }
        }
    }
    const long ticks = sysconf(_SC_CLK_TCK);
    timespec now{};
    // CLOCK_BOOTTIME runs on while the system is suspended, as the start time's clock does, so the
    // two can be subtracted. A start of 0 means that the field was not found.
    if (start == 0 || ticks <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1.0;
    const double nowMs = now.tv_sec * 1000.0 + now.tv_nsec / 1e6;
    // At 100 ticks per second, a start of 12345 ticks is 123450 ms after boot.
    return nowMs - static_cast<double>(start) * 1000.0 / static_cast<double>(ticks);
#else
    return -1.0;
#endif
}

// Takes a copy because it sorts. An even count averages the two middle values: 1, 2, 3, 10 gives
// 2.5. An empty list gives 0.
double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// c holds four corners as x, y pairs, eight numbers in drawing order; the outline is closed from
// the last corner to the first.
void DrawQuad(cv::Mat& rgb, const int32_t* c, const cv::Scalar& colour, int thickness) {
    std::vector<cv::Point> pts;
    for (int i = 0; i < 4; ++i) pts.emplace_back(c[2 * i], c[2 * i + 1]);
    cv::polylines(rgb, pts, true, colour, thickness, cv::LINE_AA);
    // The disc marks the first corner, which shows where the corner order starts and so how the
    // page is turned.
    cv::circle(rgb, pts[0], thickness * 3, colour, cv::FILLED, cv::LINE_AA);
}

void DrawLabel(cv::Mat& rgb, const std::string& text, cv::Point at, const cv::Scalar& colour) {
    // Text grows with the shorter side but not below 0.5: 1800 pixels give scale 2.0 and thickness
    // 4, while 300 pixels give 0.5 and 1.
    double scale = std::max(0.5, std::min(rgb.cols, rgb.rows) / 900.0);
    int thick = std::max(1, int(scale * 2));
    // The same text goes down first in black and two pixels thicker, leaving an outline that keeps
    // the label readable on any background. at is the lower left corner of the text.
    cv::putText(rgb, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(0, 0, 0), thick + 2,
                cv::LINE_AA);
    cv::putText(rgb, text, at, cv::FONT_HERSHEY_SIMPLEX, scale, colour, thick, cv::LINE_AA);
}

}  // namespace orvatool

/*
 * Decodes JPEG and PNG straight through libjpeg and libpng, and encodes PNG, JPEG and TIFF into
 * memory with the settings OpenCV's codecs use. DecodeRgb picks the decoder by the leading bytes;
 * NOT_MINE means the picture needs the codecs' own reading, FAILED that a decoding broke off or
 * gave warnings. The C libraries report errors by longjmp, so each decoding or encoding keeps its
 * state in a struct owned by the calling function. The Codecs functions load OpenCV's library on
 * first use, and that table of entry points is the only state shared between calls.
 */
#include "common/image_files.h"

// Declarations only: the codecs' library is opened with dlopen when needed.
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <type_traits>

#include <dlfcn.h>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#ifndef ORVA_IMGCODECS_SONAME
#error "ORVA_IMGCODECS_SONAME (the codecs' library file name) is set by the build"
#endif

namespace orvatool {

namespace {

// The codecs refuse pictures beyond these sizes (their defaults; the
// environment can change them, and then the codecs decide).
constexpr long long kCodecsMaxSide = 1 << 20;
// Limits the area as well as the sides: 40000 by 30000 passes the side limit but has 1.2e9 pixels,
// above 1073741824.
constexpr long long kCodecsMaxPixels = 1LL << 30;

bool WithinCodecsLimits(long long w, long long h) {
    // With one of these set the answer is false for every size, which makes the decoders return
    // NOT_MINE.
    if (std::getenv("CV_IO_MAX_IMAGE_PIXELS") != nullptr ||
        std::getenv("CV_IO_MAX_IMAGE_WIDTH") != nullptr ||
        std::getenv("CV_IO_MAX_IMAGE_HEIGHT") != nullptr)
        return false;
    // The sides are tested first, so the product is at most 2^40 and cannot overflow.
    return w > 0 && h > 0 && w <= kCodecsMaxSide && h <= kCodecsMaxSide &&
           w * h <= kCodecsMaxPixels;
}

// ---- EXIF orientation -----------------------------------------------------

// The orientation (1..8) the codecs apply for a JPEG's first APP1 segment
// (they read the 16 bits of IFD0's orientation entry whatever its type and
// count, and after any 6-byte header); 0 when this segment is not plainly
// one Exif block with one SHORT orientation entry, within its bounds, so
// that only the codecs' own reading of it says what they do.
int ExifOrientation(const uint8_t* segment, size_t size) {
    if (size < 6 || std::memcmp(segment, "Exif\0\0", 6) != 0) return 0;
    // Offsets inside the block count from here, after the 6-byte header, not from the start of the
    // segment.
    const uint8_t* t = segment + 6;
    const size_t n = size - 6;
    // The byte order mark is "II" for little-endian or "MM" for big-endian.
    if (n < 8 || (t[0] != t[1]) || (t[0] != 'I' && t[0] != 'M')) return 0;
    const bool little = t[0] == 'I';
    auto u16 = [&](size_t at) -> uint32_t {
        return little ? t[at] | uint32_t(t[at + 1]) << 8 : uint32_t(t[at]) << 8 | t[at + 1];
    };
    auto u32 = [&](size_t at) -> uint32_t {
        return little ? u16(at) | u16(at + 2) << 16 : u16(at) << 16 | u16(at + 2);
    };
    const uint32_t ifd = u32(4);
    // n is at least 8, so n - 2 does not wrap, and the test leaves the two bytes of the entry
    // count readable.
    if (u16(2) != 42 || ifd < 8 || ifd > n - 2) return 0;
    // The directory takes 2 bytes for this count, 12 for each entry and 4 for the next offset: one
    // entry needs 18 bytes from ifd.
    const uint32_t entries = u16(ifd);
    // The entries and the offset of the next directory.
    if (uint64_t(entries) * 12 + 6 > n - ifd) return 0;
    // Bytes of one value, indexed by the entry's type; the range test in the loop keeps the index
    // inside the table.
    static const uint8_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    int orientation = 1, found = 0;
    for (uint32_t i = 0; i < entries; ++i) {
        const size_t e = ifd + 2 + 12 * size_t(i);
        const uint32_t type = u16(e + 2), count = u32(e + 4);
        if (type == 0 || type >= sizeof kTypeBytes) return 0;
        const uint64_t bytes = uint64_t(kTypeBytes[type]) * count;
        // Up to 4 bytes are stored in the entry itself; longer values lie at the offset held
        // there. Testing the offset against n first keeps n minus the offset from wrapping.
        // Entries other than the orientation are held to this too.
        if (bytes > 4 && (u32(e + 8) > n || bytes > n - u32(e + 8))) return 0;
        if (u16(e) != 0x0112) continue;
        // A second orientation entry, or one that is not a single SHORT, makes the whole segment
        // unclear.
        if (found++ > 0 || type != 3 || count != 1) return 0;
        const uint32_t v = u16(e + 8);
        // A value such as 0 or 9 counts as upright; it is not the 0 that sends the picture to the
        // codecs.
        orientation = v >= 1 && v <= 8 ? int(v) : 1;
    }
    return orientation;
}

// Turns and mirrors a picture as its EXIF orientation asks.
void ApplyOrientation(cv::Mat& image, int orientation) {
    // A separate matrix, since a transposition swaps width and height.
    cv::Mat turned;
    switch (orientation) {
        case 2: cv::flip(image, turned, 1); break;
        case 3: cv::flip(image, turned, -1); break;
        case 4: cv::flip(image, turned, 0); break;
        case 5: cv::transpose(image, turned); break;
        case 6:
            // Transposing and then mirroring left to right is a quarter turn clockwise: a stored
            // 4000 by 3000 picture becomes 3000 by 4000.
            cv::transpose(image, turned);
            cv::flip(turned, turned, 1);
            break;
        case 7:
            cv::transpose(image, turned);
            cv::flip(turned, turned, -1);
            break;
        case 8:
            // Transposing and then mirroring top to bottom is a quarter turn anticlockwise.
            cv::transpose(image, turned);
            cv::flip(turned, turned, 0);
            break;
        default: return;
    }
    image = turned;
}

// ---- JPEG -----------------------------------------------------------------

struct JpegErrors {
    // Must stay the first member: libjpeg hands back a pointer to it, which the handlers cast to
    // the whole struct.
    jpeg_error_mgr mgr;
    std::jmp_buf exit;
    int warnings = 0;
};

// libjpeg requires that this handler does not return, so control goes back to the setjmp of the
// running decoding or encoding.
void OnJpegError(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->exit, 1);
}

// Negative levels are warnings about damaged data, which libjpeg survives; they are counted for
// the verdict at the end. Trace messages are dropped and nothing is printed.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    if (level < 0) ++reinterpret_cast<JpegErrors*>(cinfo->err)->warnings;
}

// What a decoding keeps outside the frame libjpeg may jump out of.  With a
// sink, rows go to it (and a turned photo is left to the whole-picture
// decoding); without, into `rgb`.
struct JpegDecoding {
    const std::vector<uint8_t>* data;
    cv::Mat* rgb = nullptr;
    RgbRowSink* sink = nullptr;
    jpeg_decompress_struct cinfo;
    JpegErrors errors;
    DecodeOutcome outcome = DecodeOutcome::FAILED;
    int orientation = 1;
};

void DecodeJpegInto(JpegDecoding* d) {
    jpeg_decompress_struct& cinfo = d->cinfo;
    // Fills in the default handlers, so the replacements below have to come after it.
    cinfo.err = jpeg_std_error(&d->errors.mgr);
    d->errors.mgr.error_exit = OnJpegError;
    d->errors.mgr.emit_message = OnJpegMessage;
    // Set before the decompressor is created, so that an error raised during creation lands here
    // as well.
    if (setjmp(d->errors.exit)) {
        jpeg_destroy_decompress(&cinfo);
        d->outcome = DecodeOutcome::FAILED;
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, d->data->data(), static_cast<unsigned long>(d->data->size()));
    // Has to precede the header's reading, or the segment would be skipped. A segment's 16-bit
    // length cannot exceed this limit, so it is kept whole.
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&cinfo, TRUE);
    // Only APP1 segments are saved (they live until the decoding finishes);
    // the codecs read the first one.
    if (cinfo.marker_list != nullptr)
        d->orientation = ExifOrientation(cinfo.marker_list->data, cinfo.marker_list->data_length);
    // Start is called last, so a sink hears only of pictures that passed the other tests, and its
    // refusal also gives NOT_MINE. Orientation 6, for example, passes with a matrix, which is
    // turned afterwards, but not with a sink, whose rows arrive in stored order. Four-component
    // files such as CMYK are left to the codecs.
    if ((cinfo.num_components != 1 && cinfo.num_components != 3) || d->orientation == 0 ||
        !WithinCodecsLimits(cinfo.image_width, cinfo.image_height) ||
        (d->sink != nullptr &&
         (d->orientation != 1 || !d->sink->Start(int(cinfo.image_width), int(cinfo.image_height))))) {
        jpeg_destroy_decompress(&cinfo);
        d->outcome = DecodeOutcome::NOT_MINE;
        return;
    }
    // libjpeg's defaults otherwise (accurate integer IDCT, smooth upsampling),
    // as the codecs decode; grey is spread over the three channels.
    cinfo.out_color_space = JCS_EXT_RGB;
    // Fixes the output size and format, so the colour space must be set by now.
    jpeg_start_decompress(&cinfo);
    if (d->sink == nullptr) {
        // (An allocation that fails leaves through libjpeg's clean-up too.)
        try {
            d->rgb->create(int(cinfo.output_height), int(cinfo.output_width), CV_8UC3);
        } catch (const std::exception&) {
            jpeg_destroy_decompress(&cinfo);
            d->outcome = DecodeOutcome::FAILED;
            return;
        }
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = d->rgb->ptr(int(cinfo.output_scanline));
            // This call advances output_scanline, which ends the loop.
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
    } else {
        while (cinfo.output_scanline < cinfo.output_height) {
            const int y = int(cinfo.output_scanline);
            // The row's memory belongs to the sink, which is asked for it before each row is
            // decoded and told once the row is filled.
            JSAMPROW row = d->sink->Row(y);
            jpeg_read_scanlines(&cinfo, &row, 1);
            // The sink can stop the decoding here; the result is then FAILED, not NOT_MINE.
            if (!d->sink->Done(y, 1)) {
                jpeg_destroy_decompress(&cinfo);
                d->outcome = DecodeOutcome::FAILED;
                return;
            }
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    // A single warning fails the picture even when its rows are complete. A sink may therefore
    // have received every row before FAILED is returned, and its rows count only with DECODED.
    d->outcome = d->errors.warnings == 0 ? DecodeOutcome::DECODED : DecodeOutcome::FAILED;
}

// (Into a matrix of its own: the caller's may share its pixels with another.)
DecodeOutcome DecodeJpeg(const std::vector<uint8_t>& data, cv::Mat& rgb) {
    cv::Mat decoded;
    JpegDecoding d;
    d.data = &data;
    d.rgb = &decoded;
    DecodeJpegInto(&d);
    // The caller's matrix is left empty unless the outcome is DECODED.
    rgb.release();
    if (d.outcome != DecodeOutcome::DECODED) return d.outcome;
    ApplyOrientation(decoded, d.orientation);
    rgb = decoded;
    return DecodeOutcome::DECODED;
}

// ---- PNG ------------------------------------------------------------------

struct PngDecoding {
    const std::vector<uint8_t>* data;
    // Position of the next unread byte, never beyond the end of the data.
    size_t at = 0;
    cv::Mat* rgb;
    std::vector<png_bytep> rows;
    DecodeOutcome outcome = DecodeOutcome::FAILED;
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* d = static_cast<PngDecoding*>(png_get_io_ptr(png));
    // The subtraction cannot wrap because `at` stays within the size, and png_error does not
    // return, so the copy is not reached on a short stream.
    if (n > d->data->size() - d->at) png_error(png, "the stream ends early");
    std::memcpy(out, d->data->data() + d->at, n);
    d->at += n;
}

void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// PNG warnings are ignored, whereas a JPEG warning fails the decoding.
void PngWarning(png_structp, png_const_charp) {}

void DecodePngInto(PngDecoding* d, png_structp png, png_infop info) {
    // Nothing is freed here: DecodePng destroys the libpng structs after each outcome.
    if (setjmp(png_jmpbuf(png))) {
        d->outcome = DecodeOutcome::FAILED;
        return;
    }
    png_set_read_fn(png, d, PngRead);
    png_read_info(png, info);
    const png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
    if (!WithinCodecsLimits(w, h)) {
        d->outcome = DecodeOutcome::NOT_MINE;
        return;
    }
    const int depth = png_get_bit_depth(png, info);
    const int type = png_get_color_type(png, info);
    // To 8-bit RGB: the high byte of 16-bit samples, palettes and low depths
    // expanded, grey spread over the channels, alpha (and tRNS) dropped.
    if (depth == 16) png_set_strip_16(png);
    if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0 && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
    // (The palette's expansion turns tRNS into alpha; grey and RGB keep it aside.)
    if ((type & PNG_COLOR_MASK_ALPHA) ||
        (type == PNG_COLOR_TYPE_PALETTE && png_get_valid(png, info, PNG_INFO_tRNS)))
        png_set_strip_alpha(png);
    png_set_interlace_handling(png);
    // From here the info describes the converted rows, so the test below checks the result of the
    // settings above: a picture 100 pixels wide must give 300 bytes a row.
    png_read_update_info(png, info);
    if (png_get_channels(png, info) != 3 || png_get_bit_depth(png, info) != 8 ||
        png_get_rowbytes(png, info) != size_t(w) * 3) {
        d->outcome = DecodeOutcome::NOT_MINE;
        return;
    }
    // (An allocation that fails leaves through libpng's clean-up too.)
    try {
        d->rgb->create(int(h), int(w), CV_8UC3);
        d->rows.resize(h);
    } catch (const std::exception&) {
        d->outcome = DecodeOutcome::FAILED;
        return;
    }
    // The pointers lead into the matrix, so the pixels are decoded in place. All are needed at
    // once because an interlaced picture visits the rows in several passes.
    for (png_uint_32 y = 0; y < h; ++y) d->rows[y] = d->rgb->ptr(int(y));
    png_read_image(png, d->rows.data());
    // Reads on to the closing chunk, so a stream cut off after the pixels fails too.
    png_read_end(png, nullptr);
    d->outcome = DecodeOutcome::DECODED;
}

DecodeOutcome DecodePng(const std::vector<uint8_t>& data, cv::Mat& rgb) {
    // The codecs turn a picture by its eXIf chunk (before or after the image
    // data).
    if (HasPngChunk(data, "eXIf")) return DecodeOutcome::NOT_MINE;
    cv::Mat decoded;
    PngDecoding d;
    d.data = &data;
    d.rgb = &decoded;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &d, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // If either struct could not be created, info is null and the outcome keeps its initial
    // FAILED.
    if (info != nullptr) DecodePngInto(&d, png, info);
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    rgb.release();
    if (d.outcome == DecodeOutcome::DECODED) rgb = decoded;
    return d.outcome;
}

// Refuses alpha, deeper samples and empty matrices; the three encoders then return false with an
// empty output.
bool IsEncodable(const cv::Mat& m) {
    return m.depth() == CV_8U && (m.channels() == 1 || m.channels() == 3) && !m.empty();
}

// A row of `pixels` in RGB order (3 channels) or as it is (1 channel).
const uint8_t* RgbRow(const cv::Mat& pixels, bool bgrOrder, int y, std::vector<uint8_t>& swap) {
    // The result points either into the matrix or into `swap`, which the next call overwrites, so
    // a row must be used before the next is asked for.
    const uint8_t* row = pixels.ptr(y);
    if (pixels.channels() == 1 || !bgrOrder) return row;
    swap.resize(size_t(pixels.cols) * 3);
    for (int x = 0; x < pixels.cols; ++x) {
        // Blue 10, green 20, red 30 comes out as 30, 20, 10.
        swap[3 * x] = row[3 * x + 2];
        swap[3 * x + 1] = row[3 * x + 1];
        swap[3 * x + 2] = row[3 * x];
    }
    return swap.data();
}

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// The bytes are already in the vector, so there is nothing to flush.
void PngFlush(png_structp) {}

struct PngEncoding {
    const cv::Mat* pixels;
    bool bgrOrder;
    std::vector<uint8_t>* out;
    // Held here and not in EncodePngWith, so that a jump out of libpng skips no destructor.
    std::vector<uint8_t> swap;
    bool ok = false;
};

void EncodePngWith(PngEncoding* e, png_structp png, png_infop info) {
    if (setjmp(png_jmpbuf(png))) {
        e->ok = false;
        return;
    }
    const cv::Mat& m = *e->pixels;
    png_set_write_fn(png, e->out, PngWrite, PngFlush);
    // The codecs' settings for a PNG written without parameters: the fastest
    // level, run-length strategy, every row filtered by its left neighbour.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    // The filter turns a flat run into zeros (200, 200, 200 becomes 200, 0, 0), which run-length
    // matching packs quickly.
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png, info, png_uint_32(m.cols), png_uint_32(m.rows), 8,
                 m.channels() == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < m.rows; ++y)
        png_write_row(png, const_cast<png_bytep>(RgbRow(m, e->bgrOrder, y, e->swap)));
    png_write_end(png, info);
    // Reached only when no libpng call has jumped out.
    e->ok = true;
}

}  // namespace

bool HasPngChunk(const std::vector<uint8_t>& data, const char* type) {
    if (data.size() < 8 || std::memcmp(data.data(), "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    // Each chunk starts with 8 bytes, a big-endian length and a type. `at` never passes the end,
    // so the subtraction does not wrap.
    for (size_t at = 8; data.size() - at >= 8;) {
        const uint8_t* c = data.data() + at;
        const uint32_t length =
            uint32_t(c[0]) << 24 | uint32_t(c[1]) << 16 | uint32_t(c[2]) << 8 | c[3];
        // Compared before the length is checked, so a chunk whose data is cut short still counts
        // as present.
        if (std::memcmp(c + 4, type, 4) == 0) return true;
        // The 12 are the length, type and checksum fields. Stopping when the chunk does not fit
        // keeps `at` within the data.
        if (std::memcmp(c + 4, "IEND", 4) == 0 || uint64_t(length) + 12 > data.size() - at) break;
        // A first chunk with 13 bytes of data moves `at` from 8 to 33.
        at += size_t(length) + 12;
    }
    return false;
}

DecodeOutcome DecodeRgb(const std::vector<uint8_t>& data, cv::Mat& rgb) {
    const uint8_t* d = data.data();
    // The size is tested before the bytes are read, so short or empty data falls through to
    // NOT_MINE.
    if (data.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF)
        return DecodeJpeg(data, rgb);
    if (data.size() >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(data, rgb);
    return DecodeOutcome::NOT_MINE;
}

DecodeOutcome DecodeJpegRows(const std::vector<uint8_t>& data, RgbRowSink& sink) {
    const uint8_t* d = data.data();
    if (data.size() < 3 || d[0] != 0xFF || d[1] != 0xD8 || d[2] != 0xFF)
        return DecodeOutcome::NOT_MINE;
    JpegDecoding decoding;
    decoding.data = &data;
    decoding.sink = &sink;
    DecodeJpegInto(&decoding);
    // No turning is needed here, since a picture with an orientation other than 1 has ended as
    // NOT_MINE.
    return decoding.outcome;
}

bool EncodePng(const cv::Mat& pixels, bool bgrOrder, std::vector<uint8_t>& out) {
    out.clear();
    if (!IsEncodable(pixels)) return false;
    PngEncoding e;
    e.pixels = &pixels;
    e.bgrOrder = bgrOrder;
    e.out = &out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info != nullptr) EncodePngWith(&e, png, info);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    // The bytes in `out` form a whole PNG only when this is true.
    return e.ok;
}

namespace {

struct JpegEncoding {
    const cv::Mat* pixels;
    bool bgrOrder;
    int quality;
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    // Null with size 0 makes libjpeg allocate the buffer; EncodeJpeg frees it.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool ok = false;
};

void EncodeJpegWith(JpegEncoding* e) {
    jpeg_compress_struct& cinfo = e->cinfo;
    cinfo.err = jpeg_std_error(&e->errors.mgr);
    e->errors.mgr.error_exit = OnJpegError;
    if (setjmp(e->errors.exit)) {
        jpeg_destroy_compress(&cinfo);
        e->ok = false;
        return;
    }
    const cv::Mat& m = *e->pixels;
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &e->buffer, &e->size);
    cinfo.image_width = JDIMENSION(m.cols);
    cinfo.image_height = JDIMENSION(m.rows);
    cinfo.input_components = m.channels();
    // The extended colour spaces let libjpeg read BGR rows as they are, without RgbRow's copy.
    // This has to be set before jpeg_set_defaults, which derives the file's colour space from it.
    cinfo.in_color_space =
        m.channels() == 1 ? JCS_GRAYSCALE : e->bgrOrder ? JCS_EXT_BGR : JCS_EXT_RGB;
    // libjpeg's defaults at the asked quality (baseline, 4:2:0, standard
    // tables, no optimised coding), as the codecs write without parameters.
    jpeg_set_defaults(&cinfo);
    // Comes after the defaults, which would reset the quality. TRUE keeps the quantisation values
    // within the 8 bits of baseline JPEG.
    jpeg_set_quality(&cinfo, e->quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(m.ptr(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out what is still pending and stores the final buffer address and size in the struct.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    e->ok = true;
}

}  // namespace

bool EncodeJpeg(const cv::Mat& pixels, bool bgrOrder, int jpegQuality, std::vector<uint8_t>& out) {
    out.clear();
    if (!IsEncodable(pixels)) return false;
    JpegEncoding e;
    e.pixels = &pixels;
    e.bgrOrder = bgrOrder;
    // 0 becomes 1 and 250 becomes 100.
    e.quality = std::min(100, std::max(1, jpegQuality));
    EncodeJpegWith(&e);
    if (e.ok) out.assign(e.buffer, e.buffer + e.size);
    std::free(e.buffer);
    return e.ok;
}

// ---- TIFF -------------------------------------------------------------------

namespace {

// A growing byte buffer as libtiff's file.
struct TiffBuffer {
    std::vector<uint8_t>* out;
    // Write position, which can lie before the end: libtiff goes back to fill in directory
    // offsets.
    toff_t at = 0;
};

tsize_t TiffNoRead(thandle_t, tdata_t, tsize_t) { return 0; }

tsize_t TiffWrite(thandle_t h, tdata_t data, tsize_t n) {
    auto* b = static_cast<TiffBuffer*>(h);
    // Grows only when the write passes the end: 4 bytes at position 8 of a 100-byte buffer
    // overwrite in place.
    if (b->at + toff_t(n) > b->out->size()) b->out->resize(size_t(b->at) + size_t(n));
    std::memcpy(b->out->data() + b->at, data, size_t(n));
    b->at += toff_t(n);
    return n;
}

toff_t TiffSeek(thandle_t h, toff_t offset, int whence) {
    auto* b = static_cast<TiffBuffer*>(h);
    // The position may go past the end; the buffer grows at the next write, with zeros in the gap.
    b->at = whence == SEEK_SET   ? offset
            : whence == SEEK_CUR ? b->at + offset
                                 : toff_t(b->out->size()) + offset;
    return b->at;
}

// The vector belongs to the caller of EncodeTiff, so closing releases nothing.
int TiffClose(thandle_t) { return 0; }
toff_t TiffSize(thandle_t h) { return toff_t(static_cast<TiffBuffer*>(h)->out->size()); }
// 0 tells libtiff that the file cannot be mapped into memory.
int TiffNoMap(thandle_t, tdata_t*, toff_t*) { return 0; }
void TiffNoUnmap(thandle_t, tdata_t, toff_t) {}

}  // namespace

bool EncodeTiff(const cv::Mat& pixels, bool bgrOrder, std::vector<uint8_t>& out) {
    out.clear();
    if (!IsEncodable(pixels)) return false;
    // libtiff keeps this address until TIFFClose, so the buffer must outlive the handle.
    TiffBuffer buffer{&out};
    TIFF* tiff = TIFFClientOpen("page", "w", &buffer, TiffNoRead, TiffWrite, TiffSeek, TiffClose,
                                TiffSize, TiffNoMap, TiffNoUnmap);
    if (tiff == nullptr) return false;
    const int channels = pixels.channels();
    // The codecs' layout: LZW with horizontal differencing, strips of about
    // 8 KiB of rows.
    const int rowBytes = pixels.cols * channels;
    // 1000 RGB pixels make 3000 bytes, so 8192 / 3000 = 2 rows a strip; a row of 9000 bytes gives
    // 0, which is raised to 1.
    const int rowsPerStrip = std::max(1, std::min(pixels.rows, (1 << 13) / rowBytes));
    // The chain stops at the first refusal and no row is then written. The predictor must follow
    // the compression, because its tag belongs to the LZW codec.
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, pixels.cols) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, pixels.rows) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                           channels == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip) &&
              TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    // Each row through a copy: the differencing works in the buffer it is given.
    std::vector<uint8_t> swap, row(static_cast<size_t>(rowBytes));
    for (int y = 0; ok && y < pixels.rows; ++y) {
        const uint8_t* rgb = RgbRow(pixels, bgrOrder, y, swap);
        // RgbRow may return the caller's own pixels, which must stay unchanged.
        std::copy(rgb, rgb + rowBytes, row.begin());
        ok = TIFFWriteScanline(tiff, row.data(), uint32_t(y), 0) == 1;
    }
    // Called even after a failure, as it stands first. Its result shows whether the last strip and
    // the directory were written, which TIFFClose does not report.
    ok = TIFFFlush(tiff) == 1 && ok;
    TIFFClose(tiff);
    if (!ok) out.clear();
    return ok;
}

// ---- the codecs, loaded when needed -----------------------------------------

namespace {

using DecodeFn = cv::Mat (*)(cv::InputArray, int);
using EncodeFn = bool (*)(const cv::String&, cv::InputArray, std::vector<uchar>&,
                          const std::vector<int>&);
using ReadFn = cv::Mat (*)(const cv::String&, int);
// The entry points have these types (checked against the header, no link).
static_assert(std::is_same<decltype(static_cast<DecodeFn>(&cv::imdecode)), DecodeFn>::value, "");
static_assert(std::is_same<decltype(static_cast<EncodeFn>(&cv::imencode)), EncodeFn>::value, "");
static_assert(std::is_same<decltype(static_cast<ReadFn>(&cv::imread)), ReadFn>::value, "");

// Either the library and all three functions are set, or library is null and error says why.
struct Codecs {
    void* library = nullptr;
    DecodeFn decode = nullptr;
    EncodeFn encode = nullptr;
    ReadFn read = nullptr;
    std::string error;
};

std::once_flag codecsOnce;
Codecs codecs;
// Separate from the table, so that CodecsLoaded can ask from any thread without starting the
// loading.
std::atomic<bool> codecsLoaded{false};

const Codecs& LoadCodecs() {
    // Runs once for all threads. A failed attempt also returns normally, so it is not repeated and
    // later calls get the same error.
    std::call_once(codecsOnce, [] {
        // RTLD_NOW makes unresolved symbols fail here and not in a later call; RTLD_LOCAL keeps
        // the library's symbols out of other libraries' lookups.
        void* lib = dlopen(ORVA_IMGCODECS_SONAME, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) {
            // Read at once, since another dl call could replace the message.
            const char* why = dlerror();
            codecs.error = std::string("the image codecs (" ORVA_IMGCODECS_SONAME
                                       ") cannot be loaded: ") +
                           (why ? why : "not found");
            return;
        }
        // The C++ names of cv::imdecode(InputArray, int), cv::imencode(
        // const String&, InputArray, vector<uchar>&, const vector<int>&) and
        // cv::imread(const String&, int).
        auto decode = reinterpret_cast<DecodeFn>(dlsym(lib, "_ZN2cv8imdecodeERKNS_11_InputArrayEi"));
        auto encode = reinterpret_cast<EncodeFn>(
            dlsym(lib,
                  "_ZN2cv8imencodeERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEERKNS_11_"
                  "InputArrayERSt6vectorIhSaIhEERKSB_IiSaIiEE"));
        auto read = reinterpret_cast<ReadFn>(
            dlsym(lib, "_ZN2cv6imreadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi"));
        // All or nothing: a library that lacks one function is closed and the table stays empty.
        if (decode == nullptr || encode == nullptr || read == nullptr) {
            codecs.error = "the image codecs (" ORVA_IMGCODECS_SONAME ") lack an entry point";
            dlclose(lib);
            return;
        }
        codecs.library = lib;
        codecs.decode = decode;
        codecs.encode = encode;
        codecs.read = read;
        // Set last, when the functions are in place.
        codecsLoaded = true;
    });
    return codecs;
}

}  // namespace

bool CodecsLoaded() { return codecsLoaded; }

bool CodecsDecode(const std::vector<uint8_t>& data, int flags, cv::Mat& out, std::string& error) {
    const Codecs& c = LoadCodecs();
    if (c.library == nullptr) {
        error = c.error;
        return false;
    }
    // True means only that the codecs ran; data they cannot decode shows as an empty matrix.
    out = c.decode(data, flags);
    return true;
}

bool CodecsEncode(const std::string& ext, const cv::Mat& pixels, const std::vector<int>& params,
                  std::vector<uint8_t>& out, bool& encoded, std::string& error) {
    const Codecs& c = LoadCodecs();
    if (c.library == nullptr) {
        error = c.error;
        return false;
    }
    // The codecs' verdict goes into `encoded`, apart from the return value, which is false only
    // when the library could not be loaded; `encoded` is then left untouched.
    encoded = c.encode(ext, pixels, out, params);
    return true;
}

bool CodecsRead(const std::string& path, int flags, cv::Mat& out, std::string& error) {
    const Codecs& c = LoadCodecs();
    if (c.library == nullptr) {
        error = c.error;
        return false;
    }
    // A missing or unreadable file also gives true, with an empty matrix, so callers have to test
    // `out`.
    out = c.read(path, flags);
    return true;
}

}  // namespace orvatool

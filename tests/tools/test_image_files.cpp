// The tools' own JPEG and PNG reading and JPEG, PNG and TIFF writing against the image codecs
// they stand in for: the same pixels decoded, the same file bytes written, and
// the codecs loaded only for the kinds left to them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "common/image_files.h"
#include "common/toolkit.h"
#include "tools/tool_run.h"

namespace {

// Pixels come from cv::randu, which draws on OpenCV's shared generator cv::theRNG(), so successive
// calls give different pictures and the values depend on what ran earlier in the process. The
// upper bound 256 is exclusive, so samples span 0 to 255.
cv::Mat Noise(int w, int h, int channels) {
    cv::Mat m(h, w, CV_8UC(channels));
    cv::randu(m, 0, 256);
    // A smooth part too, where upsampling and the IDCT round differently.
    cv::Mat smooth;
    // An empty kernel size makes OpenCV derive it from the sigma of 3.
    cv::GaussianBlur(m, smooth, cv::Size(0, 0), 3);
    // The left w / 2 columns become smooth and the rest stay noise: at width 37, 18 smooth and 19
    // noisy. A width of 1 would give an empty rectangle, so that picture stays pure noise.
    if (w >= 2) smooth(cv::Rect(0, 0, w / 2, h)).copyTo(m(cv::Rect(0, 0, w / 2, h)));
    return m;
}

// An APP1 segment stating `orientation` in either byte order.
std::vector<uint8_t> ExifSegment(int orientation, bool bigEndian) {
    // These six bytes stand in front of the TIFF block, and offsets inside the block count from
    // the byte order mark after them, not from here.
    std::vector<uint8_t> s = {'E', 'x', 'i', 'f', 0, 0};
    // Appends 16 bits in the chosen order: 0x0112 becomes 01 12 big-endian and 12 01
    // little-endian.
    auto u16 = [&](int v) {
        if (bigEndian) s.insert(s.end(), {uint8_t(v >> 8), uint8_t(v)});
        else s.insert(s.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    // Built from two 16-bit halves, so the order of the halves has to follow the byte order too: 8
    // becomes 00 00 00 08 or 08 00 00 00.
    auto u32 = [&](uint32_t v) {
        if (bigEndian) u16(int(v >> 16)), u16(int(v & 0xFFFF));
        else u16(int(v & 0xFFFF)), u16(int(v >> 16));
    };
    // The mark must agree with `bigEndian`, because a reader takes the order of every later number
    // from it.
    s.insert(s.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'}
                                : std::initializer_list<uint8_t>{'I', 'I'});
    u16(42);
    u32(8);  // IFD0 right after the header
    u16(1);  // one entry: orientation, SHORT, 1 value
    u16(0x0112);
    u16(3);
    u32(1);
    // A SHORT fills the first two bytes of the four-byte value field in either byte order and the
    // zero after it pads the rest. Orientation 6 is 06 00 00 00 little-endian and 00 06 00 00
    // big-endian.
    u16(orientation);
    u16(0);
    u32(0);  // no next IFD
    return s;
}

// The recipe for one JPEG fixture, filled by position in the tables below, so reordering fields
// would silently change the cases. Sampling factors matter only with three channels, and
// `bigEndian` only when `orientation` is above 0.
struct JpegCase {
    int w, h, channels;
    int hSampling, vSampling;  // of the first component
    bool progressive;
    int orientation;  // 0: no EXIF segment
    bool bigEndian;
};

struct JpegWriteErrors {
    jpeg_error_mgr mgr;
    std::jmp_buf exit;
};

// Writes `pixels` (RGB or grey) as libjpeg's caller sets it up.
std::vector<uint8_t> WriteJpeg(const cv::Mat& pixels, const JpegCase& c) {
    jpeg_compress_struct cinfo;
    JpegWriteErrors errors;
    // The error manager has to be in place before jpeg_create_compress, which already reports
    // through it.
    cinfo.err = jpeg_std_error(&errors.mgr);
    jpeg_create_compress(&cinfo);
    // Starting from null and 0 makes jpeg_mem_dest allocate the output itself and grow it as
    // needed. Both variables are updated through the pointers given here, and the final buffer
    // belongs to the caller.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    // Size, component count and colour space are set before jpeg_set_defaults, which picks the
    // file's components from the input colour space.
    cinfo.image_width = JDIMENSION(pixels.cols);
    cinfo.image_height = JDIMENSION(pixels.rows);
    cinfo.input_components = pixels.channels();
    cinfo.in_color_space = pixels.channels() == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    // For RGB input the file holds YCbCr, and the defaults leave both chroma components at 1 x 1.
    // Changing luma alone therefore sets the ratio: 2 x 2 halves chroma both ways (4:2:0), 2 x 1
    // only across (4:2:2). Grey has no chroma to subsample.
    if (pixels.channels() == 3) {
        cinfo.comp_info[0].h_samp_factor = c.hSampling;
        cinfo.comp_info[0].v_samp_factor = c.vSampling;
    }
    // The scan script depends on the components chosen above and is read by jpeg_start_compress,
    // so this call belongs between the two.
    if (c.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline,
    // which places the segment ahead of the image data.
    if (c.orientation > 0) {
        const std::vector<uint8_t> exif = ExifSegment(c.orientation, c.bigEndian);
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), unsigned(exif.size()));
    }
    // jpeg_write_scanlines advances next_scanline, which is what ends the loop. Taking each row by
    // ptr() also works for a matrix whose rows are not contiguous.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.ptr(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Flushes the last coded bytes and settles `buffer` and `size`, so neither may be read before
    // this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The bytes are copied out before the buffer, which libjpeg took from malloc, is released with
    // free.
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// What the codecs decode in colour, in RGB order.
cv::Mat CodecsRgb(const std::vector<uint8_t>& data) {
    // IMREAD_COLOR gives 8-bit BGR with three channels whatever the file holds, and turns the
    // picture by its EXIF orientation. That is the form DecodeRgb is compared with, apart from the
    // channel order.
    cv::Mat bgr = cv::imdecode(data, cv::IMREAD_COLOR), rgb;
    // cvtColor throws on an empty matrix. Passing the empty result on lets ExpectSamePixels report
    // a picture the codecs could not read.
    if (bgr.empty()) return bgr;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    return rgb;
}

// Demands exact equality: the infinity norm is the largest difference of any sample, so one sample
// off by 1 fails. Size and type are asserted first because cv::norm throws when they differ. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void ExpectSamePixels(const cv::Mat& got, const cv::Mat& want, const std::string& what) {
    ASSERT_FALSE(want.empty()) << what;
    ASSERT_EQ(got.size(), want.size()) << what;
    ASSERT_EQ(got.type(), want.type()) << what;
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << what;
}

TEST(ImageFiles, JpegDecodesAsTheCodecsDo) {
    // Each row aims at a separate decoding path. The last combines grey, progressive, big-endian
    // EXIF and orientation 6, so 29 x 19 has to come out as 19 x 29.
    const JpegCase cases[] = {
        {64, 48, 3, 2, 2, false, 0, false},  // 4:2:0
        {37, 23, 3, 2, 2, false, 0, false},  // odd sizes: partial blocks, edge upsampling
        {41, 30, 3, 2, 1, false, 0, false},  // 4:2:2
        {40, 31, 3, 1, 2, false, 0, false},  // 4:4:0
        {33, 17, 3, 1, 1, false, 0, false},  // 4:4:4
        {50, 35, 3, 2, 2, true, 0, false},   // progressive (block smoothing)
        {29, 19, 1, 1, 1, false, 0, false},  // grey, spread over three channels
        {29, 19, 1, 1, 1, true, 6, true},
    };
    for (const JpegCase& c : cases) {
        const std::vector<uint8_t> data = WriteJpeg(Noise(c.w, c.h, c.channels), c);
        cv::Mat rgb;
        // DECODED is required, not just matching pixels: an answer of NOT_MINE would mean the
        // picture was left to the codecs and nothing was tested.
        ASSERT_EQ(orvatool::DecodeRgb(data, rgb), orvatool::DecodeOutcome::DECODED);
        ExpectSamePixels(rgb, CodecsRgb(data),
                         std::to_string(c.w) + "x" + std::to_string(c.h) + " sampling " +
                             std::to_string(c.hSampling) + std::to_string(c.vSampling));
    }
}

TEST(ImageFiles, JpegExifOrientationTurnsAsTheCodecsDo) {
    // A wide picture, so every turn and mirror gives another matrix.
    for (int orientation = 0; orientation <= 9; ++orientation)
        for (bool bigEndian : {false, true}) {
            // Orientation 0 writes no segment, 1 to 8 are the values Exif defines and 9 lies
            // outside them. From 5 to 8 the sides swap, so 40 x 24 becomes 24 x 40 and a missed
            // turn already fails on size. The others keep the size and differ only in where pixels
            // lie.
            const JpegCase c{40, 24, 3, 2, 2, false, orientation, bigEndian};
            const std::vector<uint8_t> data = WriteJpeg(Noise(c.w, c.h, 3), c);
            cv::Mat rgb;
            ASSERT_EQ(orvatool::DecodeRgb(data, rgb), orvatool::DecodeOutcome::DECODED);
            ExpectSamePixels(rgb, CodecsRgb(data),
                             "orientation " + std::to_string(orientation) +
                                 (bigEndian ? " MM" : " II"));
        }
}

// IFD0 entries of a TIFF block, in either byte order, each value field
// written as its type lays out one value (the rest zero).
struct IfdEntry {
    // An entry takes 12 bytes in the file: 2 for the tag, 2 for the type, 4 for the count and 4
    // for the value or its offset.
    uint16_t tag, type;
    uint32_t count, value;
};

// Builds the bare block: a PNG eXIf chunk takes it as it is, while an APP1 segment needs
// kExifHeader in front. `ifdOffset` changes only the offset stated in the header. The entries
// still start at byte 8, so another value makes a block that points elsewhere.
std::vector<uint8_t> TiffBlock(bool bigEndian, const std::vector<IfdEntry>& entries,
                               uint32_t ifdOffset = 8) {
    std::vector<uint8_t> s;
    auto u16 = [&](uint32_t v) {
        if (bigEndian) s.insert(s.end(), {uint8_t(v >> 8), uint8_t(v)});
        else s.insert(s.end(), {uint8_t(v), uint8_t(v >> 8)});
    };
    auto u32 = [&](uint32_t v) {
        if (bigEndian) u16(v >> 16), u16(v & 0xFFFF);
        else u16(v & 0xFFFF), u16(v >> 16);
    };
    s.insert(s.end(), bigEndian ? std::initializer_list<uint8_t>{'M', 'M'}
                                : std::initializer_list<uint8_t>{'I', 'I'});
    u16(42);
    u32(ifdOffset);
    u16(uint32_t(entries.size()));
    for (const IfdEntry& e : entries) {
        u16(e.tag);
        u16(e.type);
        u32(e.count);
        // One-byte types put their value first in either byte order, and a SHORT takes the first
        // two bytes. Anything else is written as 32 bits, which also serves for offsets. A LONG of
        // 6 is thus 06 00 00 00 little-endian but 00 00 00 06 big-endian, where the first 16 bits
        // read as 0.
        if (e.type == 1 || e.type == 7) s.insert(s.end(), {uint8_t(e.value), 0, 0, 0});
        else if (e.type == 3) u16(e.value), u16(0);
        else u32(e.value);
    }
    u32(0);  // no next IFD
    // With three entries the block proper ends at 8 + 2 + 36 + 4 = 50 bytes, so offset 50 is the
    // first byte of this room and the total is 66.
    s.resize(s.size() + 16, 'x');  // room for data stored by offset
    return s;
}

std::vector<uint8_t> Concat(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    std::vector<uint8_t> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

const std::vector<uint8_t> kExifHeader = {'E', 'x', 'i', 'f', 0, 0};
// The identifier ends with a zero byte and a tiny XML text follows, so this is an APP1 segment
// that is not Exif.
const std::vector<uint8_t> kXmpHeader = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's', '.', 'a', 'd',
                                         'o', 'b', 'e', '.', 'c', 'o', 'm', '/', 'x', 'a', 'p', '/',
                                         '1', '.', '0', '/', 0,   '<', 'x', '/', '>'};

// `jpeg` with these APP1 segments, in this order, right after its start.
std::vector<uint8_t> WithApp1(const std::vector<uint8_t>& jpeg,
                              const std::vector<std::vector<uint8_t>>& segments) {
    // The first two bytes are the start-of-image marker. Inserting right behind them puts the new
    // segments ahead of every segment libjpeg wrote.
    std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + 2);
    for (const std::vector<uint8_t>& seg : segments) {
        // A JPEG segment length counts its own two bytes but not the marker, and is big-endian
        // whatever the order inside the TIFF block. A one-entry Exif segment has 6 + 42 = 48
        // bytes, so the length is 50, written 00 32.
        const size_t len = seg.size() + 2;
        out.insert(out.end(), {0xFF, 0xE1, uint8_t(len >> 8), uint8_t(len)});
        out.insert(out.end(), seg.begin(), seg.end());
    }
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

TEST(ImageFiles, JpegOrientationIsTheOneTheCodecsRead) {
    // The codecs read the first APP1 segment, whatever it holds, and the 16
    // bits of IFD0's orientation entry whatever its type and count.  A photo
    // is decoded here only when that gives the same turn; others are theirs.
    const std::vector<uint8_t> plain =
        WriteJpeg(Noise(40, 24, 3), {40, 24, 3, 2, 2, false, 0, false});
    const IfdEntry turn6{0x0112, 3, 1, 6};
    const std::vector<uint8_t> exif6 = Concat(kExifHeader, TiffBlock(false, {turn6}));
    // Orientation 3 keeps 40 x 24 while 6 gives 24 x 40, so when both blocks are present the size
    // alone shows which one was obeyed.
    const std::vector<uint8_t> exif3 = Concat(kExifHeader, TiffBlock(true, {{0x0112, 3, 1, 3}}));
    const std::vector<uint8_t> xmp = kXmpHeader;
    // A camera's IFD0: a make stored by offset, then the orientation, then
    // the pointer to the Exif directory.
    const std::vector<uint8_t> camera =
        Concat(kExifHeader, TiffBlock(false, {{0x010F, 2, 6, 50}, turn6, {0x8769, 4, 1, 50}}));
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> segments;
        bool decodedHere;  // else either way, as long as the pixels agree
    };
    // In the camera case the make needs bytes 50 to 55 of a 66-byte block, which fits. In "data
    // past the end" two entries make a block of 54 bytes, and 60 bytes from offset 50 would run to
    // 110.
    const Case cases[] = {
        {"no APP1", {}, true},
        {"Exif", {exif6}, true},
        {"Exif then XMP", {exif6, xmp}, true},
        {"two Exif blocks", {exif3, exif6}, true},
        {"camera IFD0", {camera}, true},
        {"XMP before Exif", {xmp, exif6}, false},
        {"LONG II", {Concat(kExifHeader, TiffBlock(false, {{0x0112, 4, 1, 6}}))}, false},
        {"LONG MM", {Concat(kExifHeader, TiffBlock(true, {{0x0112, 4, 1, 6}}))}, false},
        {"BYTE II", {Concat(kExifHeader, TiffBlock(false, {{0x0112, 1, 1, 6}}))}, false},
        {"count 0", {Concat(kExifHeader, TiffBlock(false, {{0x0112, 3, 0, 6}}))}, false},
        {"count 2", {Concat(kExifHeader, TiffBlock(true, {{0x0112, 3, 2, 6}}))}, false},
        {"no Exif header", {Concat({'A', 'B', 'C', 'D', 0, 0}, TiffBlock(false, {turn6}))}, false},
        {"two entries", {Concat(kExifHeader, TiffBlock(false, {turn6, {0x0112, 3, 1, 3}}))}, false},
        {"data past the end",
         {Concat(kExifHeader, TiffBlock(false, {{0x010F, 2, 60, 50}, turn6}))}, false},
        {"IFD0 past the end", {Concat(kExifHeader, TiffBlock(false, {turn6}, 4000))}, false},
        {"short segment", {{'E', 'x', 'i', 'f', 0, 0, 'I', 'I'}}, false},
    };
    for (const Case& c : cases) {
        // Every case wraps the same coded picture, so the segments are the only thing that can
        // change the result.
        const std::vector<uint8_t> data = WithApp1(plain, c.segments);
        cv::Mat rgb;
        const orvatool::DecodeOutcome got = orvatool::DecodeRgb(data, rgb);
        // FAILED is wrong for every case, since the image data is whole: odd metadata may at most
        // send the photo to the codecs.
        if (c.decodedHere) ASSERT_EQ(got, orvatool::DecodeOutcome::DECODED) << c.what;
        else ASSERT_NE(got, orvatool::DecodeOutcome::FAILED) << c.what;
        // After NOT_MINE there are no pixels of ours to compare.
        if (got == orvatool::DecodeOutcome::DECODED) ExpectSamePixels(rgb, CodecsRgb(data), c.what);
    }
}

// The recipe for one PNG fixture, filled by position. The last two fields have defaults, so cases
// without an eXIf chunk leave them out, and `exifAfterImage` matters only when an orientation is
// set.
struct PngCase {
    int colorType, depth;
    bool interlaced, tRNS, gamma;
    int exifOrientation = 0;  // an eXIf chunk stating it (0: none)
    bool exifAfterImage = false;
};

// libpng does not allow an error handler to return, so this jumps back to the setjmp in WritePng.
void OnPngWriteError(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The io pointer is the vector WritePng registered with png_set_write_fn. libpng delivers the file
// in pieces, and appending them in order builds it.
void AppendPng(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// A 23 x 13 PNG of the given colour type and depth with noise samples (for a
// palette: indices into a noise palette).
std::vector<uint8_t> WritePng(const PngCase& c) {
    // The odd width leaves the last byte of a row partly used at depths below 8, which exercises
    // the unpacking at the row's end.
    const int w = 23, h = 13;
    const int channels = c.colorType == PNG_COLOR_TYPE_GRAY         ? 1
                         : c.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                         : c.colorType == PNG_COLOR_TYPE_RGB        ? 3
                         : c.colorType == PNG_COLOR_TYPE_RGBA       ? 4
                                                                    : 1;
    // Rounds the bits of a row up to whole bytes: 23 grey pixels take 3 bytes at depth 1 and 12 at
    // depth 4, and 16-bit RGBA takes 184.
    const size_t rowBytes = (size_t(w) * channels * c.depth + 7) / 8;
    // The noise is made as packed row bytes, not pixels, so the matrix is `rowBytes` wide. Any bit
    // pattern is a valid palette index, because the palette gets 1 << depth entries.
    cv::Mat bytes = Noise(int(rowBytes), h, 1);
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngWriteError,
                                              nullptr);
    png_infop info = png_create_info_struct(png);
    // An error in any libpng call below lands here. The empty result then makes the calling test
    // fail as well.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng refused the fixture";
        return {};
    }
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_IHDR(png, info, w, h, c.depth, c.colorType,
                 c.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_color palette[256];
    png_byte alphas[256];
    for (int i = 0; i < 256; ++i) {
        // The casts wrap modulo 256, which scatters the colours: entry 40 is (280, 215, 525),
        // stored as (24, 215, 13), and its alpha is 120.
        palette[i] = {png_byte(i * 7), png_byte(255 - i), png_byte(i * 13 + 5)};
        alphas[i] = png_byte(i * 3);
    }
    if (c.colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_PLTE(png, info, palette, 1 << c.depth);
    }
    if (c.tRNS) {
        // tRNS has two forms. A palette takes one alpha per entry, while grey and RGB take a
        // single transparent colour, hence a count of 0 and the key. The key's grey and RGB parts
        // are both filled, and the colour type decides which is written.
        png_color_16 key{};
        key.gray = 3;
        key.red = 10, key.green = 20, key.blue = 30;
        png_set_tRNS(png, info, alphas, c.colorType == PNG_COLOR_TYPE_PALETTE ? 1 << c.depth : 0,
                     &key);
    }
    if (c.gamma) png_set_gAMA(png, info, 0.8);
    // The block is built in any case but attached only for an orientation above 0.
    std::vector<uint8_t> exif = TiffBlock(false, {{0x0112, 3, 1, uint32_t(c.exifOrientation)}});
    if (c.exifOrientation > 0 && !c.exifAfterImage)
        png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
    // Writes the chunks set so far, ahead of the image data, so the palette, tRNS, gAMA and an
    // early eXIf must be set by now.
    png_write_info(png, info);
    // The pointers refer into `bytes`, which has to stay alive until png_write_image returns. That
    // call takes the whole picture at once because it makes the interlace passes itself.
    std::vector<png_bytep> rows(h);
    for (int y = 0; y < h; ++y) rows[y] = bytes.ptr(y);
    png_write_image(png, rows.data());
    // Set now, it is written after the image data.
    if (c.exifOrientation > 0 && c.exifAfterImage)
        png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
    // Writes whatever was set after png_write_info, here a late eXIf, and then closes the file
    // with IEND.
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

TEST(ImageFiles, PngDecodesAsTheCodecsDo) {
    const PngCase cases[] = {
        {PNG_COLOR_TYPE_GRAY, 1, false, false, false},
        {PNG_COLOR_TYPE_GRAY, 2, false, false, false},
        {PNG_COLOR_TYPE_GRAY, 4, true, false, false},
        {PNG_COLOR_TYPE_GRAY, 8, false, true, false},
        {PNG_COLOR_TYPE_GRAY, 16, false, false, true},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, true, false, false},
        {PNG_COLOR_TYPE_RGB, 8, false, false, false},
        {PNG_COLOR_TYPE_RGB, 8, true, true, true},
        {PNG_COLOR_TYPE_RGB, 16, false, false, false},
        {PNG_COLOR_TYPE_RGBA, 8, false, false, false},
        {PNG_COLOR_TYPE_RGBA, 16, false, false, true},
        {PNG_COLOR_TYPE_PALETTE, 1, false, false, false},
        {PNG_COLOR_TYPE_PALETTE, 4, false, true, false},
        {PNG_COLOR_TYPE_PALETTE, 8, true, true, false},
        // The codecs turn a PNG by its eXIf chunk, wherever it comes.
        {PNG_COLOR_TYPE_RGB, 8, false, false, false, 6, false},
        {PNG_COLOR_TYPE_RGB, 8, false, false, false, 6, true},
        {PNG_COLOR_TYPE_GRAY, 8, true, false, false, 1, true},
    };
    for (const PngCase& c : cases) {
        const std::vector<uint8_t> data = WritePng(c);
        cv::Mat rgb;
        const std::string what = "colour type " + std::to_string(c.colorType) + " depth " +
                                 std::to_string(c.depth) + (c.interlaced ? " interlaced" : "") +
                                 (c.tRNS ? " tRNS" : "") + (c.gamma ? " gAMA" : "") +
                                 (c.exifOrientation ? " eXIf" : "");
        const orvatool::DecodeOutcome got = orvatool::DecodeRgb(data, rgb);
        // (Pictures with an eXIf chunk may be left to the codecs.)
        if (c.exifOrientation == 0) ASSERT_EQ(got, orvatool::DecodeOutcome::DECODED) << what;
        else ASSERT_NE(got, orvatool::DecodeOutcome::FAILED) << what;
        // Where an eXIf case was decoded after all, its turn has to match too, so 23 x 13 with
        // orientation 6 must come out as 13 x 23.
        if (got == orvatool::DecodeOutcome::DECODED) ExpectSamePixels(rgb, CodecsRgb(data), what);
    }
}

TEST(ImageFiles, DamagedAndOtherKindsAreLeftToTheCheckedPath) {
    // Fixed pictures, whatever ran before: a flipped byte of JPEG data is not
    // always one libjpeg can tell.
    cv::theRNG() = cv::RNG(7);
    const std::vector<uint8_t> jpeg = WriteJpeg(Noise(64, 48, 3), {64, 48, 3, 2, 2, false, 0, false});
    const std::vector<uint8_t> png = WritePng({PNG_COLOR_TYPE_RGB, 8, false, false, false});
    cv::Mat rgb;
    for (const std::vector<uint8_t>* whole : {&jpeg, &png}) {
        // Cut inside the coded data, and a flipped byte of it.
        std::vector<uint8_t> cut(whole->begin(), whole->begin() + long(whole->size() * 2 / 3));
        // FAILED is distinct from NOT_MINE: the kind was recognised but its data did not hold up.
        EXPECT_EQ(orvatool::DecodeRgb(cut, rgb), orvatool::DecodeOutcome::FAILED);
        // A failed decode must not leave a partial picture behind for the caller to use.
        EXPECT_TRUE(rgb.empty());
        std::vector<uint8_t> flipped = *whole;
        // In the PNG the last 12 bytes are IEND and the 4 before them the checksum of the image
        // data, so 20 from the end is still inside that data and the checksum no longer fits. In
        // the JPEG it falls in the coded data before the end marker. XOR with a nonzero value is
        // sure to change the byte.
        flipped[flipped.size() - 20] ^= 0x5A;
        EXPECT_EQ(orvatool::DecodeRgb(flipped, rgb), orvatool::DecodeOutcome::FAILED);
    }
    std::vector<uint8_t> bmp;
    cv::imencode(".bmp", Noise(9, 7, 3), bmp);
    EXPECT_EQ(orvatool::DecodeRgb(bmp, rgb), orvatool::DecodeOutcome::NOT_MINE);
    // Empty input has no signature to recognise, so it counts as another kind and not as a damaged
    // picture.
    EXPECT_EQ(orvatool::DecodeRgb({}, rgb), orvatool::DecodeOutcome::NOT_MINE);
    // CMYK JPEG: left to the codecs' own conversion.
    std::vector<uint8_t> cmyk;
    {
        cv::Mat px = Noise(16, 16, 4);
        jpeg_compress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_compress(&cinfo);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&cinfo, &buffer, &size);
        cinfo.image_width = cinfo.image_height = 16;
        cinfo.input_components = 4;
        // With CMYK input jpeg_set_defaults keeps four components in the file. It starts like any
        // other JPEG, so the decoder has to look at the colour space to turn it down.
        cinfo.in_color_space = JCS_CMYK;
        jpeg_set_defaults(&cinfo);
        jpeg_start_compress(&cinfo, TRUE);
        while (cinfo.next_scanline < 16) {
            JSAMPROW row = px.ptr(int(cinfo.next_scanline));
            jpeg_write_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_compress(&cinfo);
        jpeg_destroy_compress(&cinfo);
        cmyk.assign(buffer, buffer + size);
        std::free(buffer);
    }
    EXPECT_EQ(orvatool::DecodeRgb(cmyk, rgb), orvatool::DecodeOutcome::NOT_MINE);

    // Through LoadPhotoRgb, the kinds left to the codecs decode as they do.
    const std::string dir = tooltest::TempDir("image_files_kinds");
    // The pairs hold pointers to the vectors above, which outlive the loop. LoadPhotoRgb takes a
    // path, so the bytes are written to a file first.
    for (const auto& [name, bytes] : {std::pair<std::string, const std::vector<uint8_t>*>{
                                          "p.bmp", &bmp},
                                      {"c.jpg", &cmyk}}) {
        const std::string path = dir + "/" + name;
        std::string error;
        ASSERT_TRUE(orvatool::WriteFileAtomically(path, bytes->data(), bytes->size(), error));
        ASSERT_TRUE(orvatool::LoadPhotoRgb(path, rgb, error)) << error;
        ExpectSamePixels(rgb, CodecsRgb(*bytes), name);
    }
    // Asked last, because the two loads above are what needs the codecs.
    EXPECT_TRUE(orvatool::CodecsLoaded());
}

TEST(ImageFiles, DecodingLeavesPixelsSharedWithTheCallersMatrix) {
    cv::Mat rgb = Noise(23, 13, 3);
    const std::vector<uint8_t> files[] = {
        WriteJpeg(rgb, {23, 13, 3, 1, 1, false, 0, false}),
        WritePng({PNG_COLOR_TYPE_RGB, 8, false, false, false})};
    for (const std::vector<uint8_t>& data : files) {
        // Size and type are those of the decoded picture. That is the risky case: a decoder that
        // kept a fitting buffer would write straight into it.
        cv::Mat into(13, 23, CV_8UC3, cv::Scalar::all(5));
        // Copying a cv::Mat shares the pixels, so `shared` sees any write to the old buffer.
        const cv::Mat shared = into;
        ASSERT_EQ(orvatool::DecodeRgb(data, into), orvatool::DecodeOutcome::DECODED);
        EXPECT_NE(into.data, shared.data);
        // countNonZero takes a single channel, so reshape(1) lays the picture out as 13 rows of 69
        // samples. A count of 0 means every one still holds 5.
        EXPECT_EQ(cv::countNonZero(shared.reshape(1) != 5), 0);
    }
}

TEST(ImageFiles, PngAndJpegFilesAreTheCodecsBytes) {
    struct Case {
        int w, h, channels;
    };
    // (TIFF strips: one of many rows, several, one row each.)
    const Case cases[] = {{64, 48, 3}, {37, 23, 3}, {1, 1, 3},   {29, 19, 1},
                          {300, 2, 3}, {300, 40, 3}, {3000, 5, 1}};
    for (const Case& c : cases) {
        // The codecs take BGR. The encoders get the same picture twice, as RGB with the flag false
        // and as a BGR view with the flag true, and both must give the codecs' bytes. For grey the
        // flag must make no difference.
        const cv::Mat bgr = Noise(c.w, c.h, c.channels);
        cv::Mat rgb;
        if (c.channels == 3) cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
        else rgb = bgr.clone();
        const cv::Mat unchanged = rgb.clone();
        // A view into a wider matrix too: rows that do not follow each other.
        cv::Mat wide(c.h, c.w + 5, bgr.type(), cv::Scalar::all(7));
        bgr.copyTo(wide(cv::Rect(3, 0, c.w, c.h)));
        const cv::Mat view = wide(cv::Rect(3, 0, c.w, c.h));
        const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + "x" +
                                 std::to_string(c.channels);
        std::vector<uint8_t> want, got;
        ASSERT_TRUE(cv::imencode(".png", bgr, want));
        ASSERT_TRUE(orvatool::EncodePng(rgb, false, got));
        EXPECT_EQ(got, want) << "png " << what;
        ASSERT_TRUE(orvatool::EncodePng(view, true, got));
        EXPECT_EQ(got, want) << "png view " << what;
        ASSERT_TRUE(cv::imencode(".tif", bgr, want));
        ASSERT_TRUE(orvatool::EncodeTiff(rgb, false, got));
        EXPECT_EQ(got, want) << "tiff " << what;
        ASSERT_TRUE(orvatool::EncodeTiff(view, true, got));
        EXPECT_EQ(got, want) << "tiff view " << what;
        // The pixels coded are left as they were.
        EXPECT_EQ(cv::norm(view, bgr, cv::NORM_INF), 0) << what;
        EXPECT_EQ(cv::norm(rgb, unchanged, cv::NORM_INF), 0) << what;
        // The ends of the quality scale and two values between, so the quantisation tables have to
        // agree at very different strengths.
        for (int quality : {1, 50, 90, 100}) {
            ASSERT_TRUE(cv::imencode(".jpg", bgr, want, {cv::IMWRITE_JPEG_QUALITY, quality}));
            ASSERT_TRUE(orvatool::EncodeJpeg(rgb, false, quality, got));
            EXPECT_EQ(got, want) << "jpeg " << quality << " " << what;
            ASSERT_TRUE(orvatool::EncodeJpeg(view, true, quality, got));
            EXPECT_EQ(got, want) << "jpeg view " << quality << " " << what;
        }
    }
    std::vector<uint8_t> none;
    // Inputs the encoders do not take are refused with false: 16-bit samples, four channels, an
    // empty matrix and floating point.
    EXPECT_FALSE(orvatool::EncodePng(cv::Mat(4, 4, CV_16UC3), false, none));
    EXPECT_FALSE(orvatool::EncodeJpeg(cv::Mat(4, 4, CV_8UC4), false, 90, none));
    EXPECT_FALSE(orvatool::EncodePng(cv::Mat(), false, none));
    EXPECT_FALSE(orvatool::EncodeTiff(cv::Mat(4, 4, CV_32FC1), false, none));
}

bool SameFrame(const ORVA::Image& a, const ORVA::Image& b) {
    // Comparing the headers first also keeps the byte comparison in bounds, since the size
    // computed from `a` is then valid for `b`.
    if (a.nWidth != b.nWidth || a.nHeight != b.nHeight || a.sFormat != b.sFormat ||
        a.nStrides[0] != b.nStrides[0] || a.nStrides[1] != b.nStrides[1])
        return false;
    // Counts whole strides, padding included. NV21 adds a chroma plane of half the rows directly
    // after the first: with both strides at 36 and 44 rows that is 36 * 44 + 36 * 22 = 2376 bytes.
    const size_t size = size_t(a.nStrides[0]) * a.nHeight +
                        (a.sFormat == ORVA::FORMAT_NV21 ? size_t(a.nStrides[1]) * (a.nHeight / 2)
                                                        : 0);
    return std::equal(a.pData, a.pData + size, b.pData);
}

TEST(ImageFiles, FramesDecodedByRowsEqualTheFramesOfTheRgbPicture) {
    const std::string dir = tooltest::TempDir("image_files_frames");
    struct Photo {
        std::string name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Photo> photos = {
        // Odd sizes: NV21 drops the last column and row; more rows than one band.
        {"odd.jpg", WriteJpeg(Noise(37, 45, 3), {37, 45, 3, 2, 2, false, 0, false})},
        {"even.jpg", WriteJpeg(Noise(64, 48, 3), {64, 48, 3, 2, 1, true, 1, true})},
        {"grey.jpg", WriteJpeg(Noise(30, 33, 1), {30, 33, 1, 1, 1, false, 0, false})},
        {"turned.jpg", WriteJpeg(Noise(40, 21, 3), {40, 21, 3, 2, 2, false, 6, false})},
        {"one-row.jpg", WriteJpeg(Noise(9, 1, 3), {9, 1, 3, 1, 1, false, 0, false})},
        {"rgb.png", WritePng({PNG_COLOR_TYPE_RGB, 8, false, false, false})},
    };
    for (const Photo& p : photos) {
        const std::string path = dir + "/" + p.name;
        std::string error;
        ASSERT_TRUE(orvatool::WriteFileAtomically(path, p.bytes.data(), p.bytes.size(), error));
        for (int32_t format : {ORVA::FORMAT_NV21, ORVA::FORMAT_RGB888, ORVA::FORMAT_GRAY,
                               ORVA::FORMAT_RGBA8888}) {
            cv::Mat rgb;
            orvatool::OwnedImage want, got;
            std::string wantError, gotError;
            orvatool::LoadFailure wantWhy, gotWhy;
            // The overload that also fills `rgb` gives the reference, and the one without it must
            // agree in outcome, message, reason and frame.
            const bool wantOk =
                orvatool::LoadFrame(path, format, rgb, want, wantError, 1 << 20, &wantWhy);
            const bool gotOk = orvatool::LoadFrame(path, format, got, gotError, 1 << 20, &gotWhy);
            const std::string what = p.name + " " + orvatool::FormatName(format);
            // A photo may be refused for a format, as long as both overloads refuse it. The frames
            // are then not touched, and the messages and reasons below are what is compared.
            ASSERT_EQ(gotOk, wantOk) << what;
            EXPECT_EQ(gotError, wantError) << what;
            EXPECT_EQ(int(gotWhy), int(wantWhy)) << what;
            if (wantOk) {
                EXPECT_TRUE(SameFrame(*got.get(), *want.get())) << what;
            }
        }
    }
    // Refusals: a cut stream, a picture above the limit, a missing file.
    const std::vector<uint8_t>& whole = photos[1].bytes;
    // The source is the second photo, even.jpg, so the order of the list above matters here.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() / 2));
    std::string error;
    ASSERT_TRUE(orvatool::WriteFileAtomically(dir + "/cut.jpg", cut.data(), cut.size(), error));
    // even.jpg is still there from the loop above, and its 64 x 48 = 3072 pixels exceed the limit
    // of 1000. missing.jpg is never written.
    for (const auto& [name, limit] : std::vector<std::pair<std::string, long long>>{
             {"cut.jpg", 1 << 20}, {"even.jpg", 1000}, {"missing.jpg", 1 << 20}}) {
        cv::Mat rgb;
        orvatool::OwnedImage want, got;
        std::string wantError, gotError;
        orvatool::LoadFailure wantWhy, gotWhy;
        const std::string path = dir + "/" + name;
        EXPECT_FALSE(orvatool::LoadFrame(path, ORVA::FORMAT_NV21, rgb, want, wantError, limit,
                                         &wantWhy));
        EXPECT_FALSE(orvatool::LoadFrame(path, ORVA::FORMAT_NV21, got, gotError, limit, &gotWhy));
        EXPECT_EQ(gotError, wantError) << name;
        EXPECT_EQ(int(gotWhy), int(wantWhy)) << name;
        // Without this, two empty messages would pass as agreement.
        EXPECT_FALSE(gotError.empty()) << name;
    }
}

TEST(ImageFiles, StoredLayoutIsTheOneTheCodecsRead) {
    const std::string dir = tooltest::TempDir("image_files_layout");
    std::vector<uint8_t> bmp;
    cv::imencode(".bmp", Noise(9, 7, 3), bmp);
    const std::pair<std::string, std::vector<uint8_t>> files[] = {
        {"grey.jpg", WriteJpeg(Noise(29, 19, 1), {29, 19, 1, 1, 1, false, 0, false})},
        {"turned.jpg", WriteJpeg(Noise(40, 24, 3), {40, 24, 3, 2, 2, false, 6, false})},
        {"grey16.png", WritePng({PNG_COLOR_TYPE_GRAY, 16, false, false, false})},
        {"grey-trns.png", WritePng({PNG_COLOR_TYPE_GRAY, 8, false, true, false})},
        {"grey-alpha.png", WritePng({PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false})},
        {"rgb.png", WritePng({PNG_COLOR_TYPE_RGB, 8, true, false, false})},
        {"rgb-trns.png", WritePng({PNG_COLOR_TYPE_RGB, 8, false, true, false})},
        {"rgba.png", WritePng({PNG_COLOR_TYPE_RGBA, 16, false, false, false})},
        {"palette.png", WritePng({PNG_COLOR_TYPE_PALETTE, 4, false, false, false})},
        {"palette-trns.png", WritePng({PNG_COLOR_TYPE_PALETTE, 8, false, true, false})},
        {"p.bmp", bmp},
    };
    for (const auto& [name, bytes] : files) {
        const std::string path = dir + "/" + name;
        std::string error;
        ASSERT_TRUE(orvatool::WriteFileAtomically(path, bytes.data(), bytes.size(), error));
        // IMREAD_UNCHANGED is -1, all bits set, so adding another flag leaves it as it is. The
        // codecs then keep alpha and skip the EXIF turn, which means turned.jpg counts as 40 x 24
        // although it is shown as 24 x 40.
        const cv::Mat want = cv::imread(path, cv::IMREAD_UNCHANGED | cv::IMREAD_ANYDEPTH);
        int w = 0, h = 0, channels = 0;
        ASSERT_TRUE(orvatool::StoredLayout(path, w, h, channels, error)) << error;
        EXPECT_EQ(cv::Size(w, h), want.size()) << name;
        EXPECT_EQ(channels, want.channels()) << name;
    }
    int w, h, channels;
    std::string error;
    EXPECT_FALSE(orvatool::StoredLayout(dir + "/none.png", w, h, channels, error));
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(error.rfind("cannot read " + dir + "/none.png", 0), 0u) << error;
}

TEST(ImageFiles, ScanLoadsTheCodecsOnlyForPhotosLeftToThem) {
    // The loader names every library it maps: a JPEG photo into any page
    // kind needs no codecs, a BMP photo does.
    const std::string dir = tooltest::TempDir("image_files_scan");
    std::vector<uint8_t> bmp;
    // The sample photo again, in a kind DecodeRgb leaves to the codecs, so the kind of file is
    // what sets the last run apart.
    cv::imencode(".bmp", cv::imread(tooltest::kSample), bmp);
    std::string error;
    ASSERT_TRUE(orvatool::WriteFileAtomically(dir + "/photo.bmp", bmp.data(), bmp.size(), error));
    const std::pair<std::string, std::string> runs[] = {
        {tooltest::kSample, "page.png"}, {tooltest::kSample, "page.jpg"},
        {tooltest::kSample, "page.pdf"}, {tooltest::kSample, "page.tif"},
        {dir + "/photo.bmp", "bmp.png"}};
    for (const auto& [photo, page] : runs) {
        // Each run is a new process, so libraries loaded by this test do not count. LD_DEBUG=files
        // makes the loader report on stderr. The order of the redirections matters: stderr goes to
        // the pipe first, and only then is stdout discarded. grep -c prints the number of matching
        // lines.
        const tooltest::ShellRun run = tooltest::Shell(
            "LD_DEBUG=files '" + tooltest::kTool + "' scan '" + photo + "' -o '" + dir + "/" + page +
            "' --orient off 2>&1 >/dev/null | grep -c libopencv_imgcodecs");
        // atoi gives 0 for empty output as well, so a tool that never started would look like one
        // without codecs. The check that the page exists rules that out.
        const bool loaded = std::atoi(run.out.c_str()) > 0;
        EXPECT_EQ(loaded, page == "bmp.png") << page;
        EXPECT_TRUE(tooltest::FileExists(dir + "/" + page)) << page;
    }
    // Nor does `info` of a JPEG photo.
    const tooltest::ShellRun info = tooltest::Shell("LD_DEBUG=files '" + tooltest::kTool +
                                                    "' info '" + tooltest::kSample +
                                                    "' 2>&1 >/dev/null | grep -c libopencv_imgcodecs");
    // The layout of a JPEG has to be found without the codecs too, so no loader line may name
    // them.
    EXPECT_EQ(std::atoi(info.out.c_str()), 0);
}

}  // namespace

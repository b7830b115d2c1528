/*
 * Recognises a photo by its leading bytes, reads size and channels from its header, and runs JPEG
 * and PNG streams through their libraries to see whether they decode. Everything works on the
 * file's bytes in memory. Both libraries leave on an error by longjmp to a setjmp in the function
 * that owns the decoder, which then frees it; the first message is kept in a small struct reached
 * through the library's own pointer. Decoded rows are thrown away, since only success or failure
 * matters.
 */
#include "common/photo_check.h"

#include "common/image_files.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace orvatool {

namespace {

// libjpeg's error manager, with errors leaving through longjmp and warnings
// counted; the first message of either is kept.
struct JpegErrors {
    // Must stay the first member: the handlers get a jpeg_error_mgr pointer and cast it back to
    // JpegErrors.
    jpeg_error_mgr mgr;
    std::jmp_buf exit;
    int warnings = 0;
    // An empty string means that no message has been kept yet.
    char first[JMSG_LENGTH_MAX] = {0};
};

void KeepFirst(j_common_ptr cinfo) {
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    if (e->first[0] == '\0') (*cinfo->err->format_message)(cinfo, e->first);
}

// libjpeg requires that error_exit does not return; the jump lands in the setjmp of WithJpeg,
// which destroys the decompressor.
void OnJpegError(j_common_ptr cinfo) {
    KeepFirst(cinfo);
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->exit, 1);
}

// A negative level is a warning about damaged data. libjpeg carries on decoding after it, so the
// count is the only trace it leaves.
void OnJpegMessage(j_common_ptr cinfo, int level) {
    if (level >= 0) return;  // trace messages
    auto* e = reinterpret_cast<JpegErrors*>(cinfo->err);
    ++e->warnings;
    KeepFirst(cinfo);
}

// Runs `body` on a decompressor reading `data`; false when libjpeg failed.
template <typename Body>
bool WithJpeg(const std::vector<uint8_t>& data, JpegErrors& errors, Body body) {
    jpeg_decompress_struct cinfo;
    // jpeg_std_error fills in the whole table of handlers, so the two replacements must come after
    // it.
    cinfo.err = jpeg_std_error(&errors.mgr);
    errors.mgr.error_exit = OnJpegError;
    errors.mgr.emit_message = OnJpegMessage;
    // Set before the decompressor is created, so that an error in any later call has a place to
    // land. The jump skips the rest of `body` without unwinding, so a body must not hold objects
    // that need their destructors.
    if (setjmp(errors.exit)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    body(cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would overflow
// an int. 00 00 0F A0 gives 4000.
uint32_t Be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The result is signed because a BMP height may be negative; FF FF FF FF gives -1.
int32_t Le32(const uint8_t* p) {
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                   uint32_t(p[3]) << 24);
}

}  // namespace

// Each size test comes before the bytes are read, so empty or very short data ends up as UNKNOWN.
PhotoKind KindOf(const std::vector<uint8_t>& data) {
    const uint8_t* d = data.data();
    if (data.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PhotoKind::JPEG;
    if (data.size() >= 8 && std::memcmp(d, "\x89PNG\r\n\x1a\n", 8) == 0) return PhotoKind::PNG;
    if (data.size() >= 2 && d[0] == 'B' && d[1] == 'M') return PhotoKind::BMP;
    return PhotoKind::UNKNOWN;
}

// Width and height are written only when the result is true.
bool HeaderSize(const std::vector<uint8_t>& data, long long& width, long long& height) {
    const uint8_t* d = data.data();
    switch (KindOf(data)) {
        case PhotoKind::JPEG: {
            JpegErrors errors;
            bool read = false;
            const bool ok = WithJpeg(data, errors, [&](jpeg_decompress_struct& cinfo) {
                if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK) {
                    width = cinfo.image_width;
                    height = cinfo.image_height;
                    read = true;
                }
            });
            return ok && read;
        }
        case PhotoKind::PNG:  // IHDR is the first chunk: width and height at 16 and 20
            // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk
            // name, then two 4-byte numbers.
            if (data.size() < 24 || std::memcmp(d + 12, "IHDR", 4) != 0) return false;
            width = Be32(d + 16);
            height = Be32(d + 20);
            return true;
        case PhotoKind::BMP:  // BITMAPINFOHEADER: width at 18, height at 22 (negative: top-down)
            // The header states its own size at 14; one shorter than 40 lays out its fields
            // differently, so offsets 18 and 22 would not hold.
            if (data.size() < 26 || Le32(d + 14) < 40) return false;
            width = Le32(d + 18);
            height = Le32(d + 22);
            // Negated as a long long, so even the lowest 32-bit value has a positive counterpart.
            if (height < 0) height = -height;
            return true;
        default: return false;
    }
}

// Judge by the return value and not by `channels`, which is also written on some failures: a JPEG
// of four components sets it to 4 and returns false.
bool HeaderChannels(const std::vector<uint8_t>& data, int& channels) {
    switch (KindOf(data)) {
        case PhotoKind::JPEG: {
            JpegErrors errors;
            int components = 0;
            const bool ok = WithJpeg(data, errors, [&](jpeg_decompress_struct& cinfo) {
                if (jpeg_read_header(&cinfo, TRUE) == JPEG_HEADER_OK)
                    components = cinfo.num_components;
            });
            channels = components;
            return ok && (components == 1 || components == 3);
        }
        case PhotoKind::PNG: {  // the colour type at 25 of IHDR
            if (data.size() < 26 || std::memcmp(data.data() + 12, "IHDR", 4) != 0 ||
                HasPngChunk(data, "tRNS"))
                return false;
            const int type = data[25];
            // A palette counts as 3 because its entries are RGB. Grey with alpha falls through to
            // 0 and is refused.
            channels = type == PNG_COLOR_TYPE_GRAY                                    ? 1
                       : type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_PALETTE ? 3
                       : type == PNG_COLOR_TYPE_RGBA                                  ? 4
                                                                                      : 0;
            return channels > 0;
        }
        default: return false;
    }
}

// Warnings do not stop the decoding, so WithJpeg can return true for a damaged stream; success
// therefore also needs a warning count of zero.
bool CheckJpegStream(const std::vector<uint8_t>& data, std::string& problem) {
    JpegErrors errors;
    const bool ok = WithJpeg(data, errors, [&](jpeg_decompress_struct& cinfo) {
        jpeg_read_header(&cinfo, TRUE);
        // These settings trade picture quality for speed, which costs nothing here because the
        // pixels are discarded. They must be set after the header is read, which resets them to
        // defaults, and before decompression starts.
        cinfo.scale_num = 1;
        cinfo.scale_denom = 8;
        cinfo.dct_method = JDCT_IFAST;
        cinfo.do_fancy_upsampling = FALSE;
        jpeg_start_decompress(&cinfo);
        // libjpeg's own pool owns the row: nothing to release when an error
        // leaves through longjmp.
        JSAMPARRAY rows =
            (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                       cinfo.output_width * JDIMENSION(cinfo.output_components), 1);
        while (cinfo.output_scanline < cinfo.output_height) jpeg_read_scanlines(&cinfo, rows, 1);
        jpeg_finish_decompress(&cinfo);
    });
    if (ok && errors.warnings == 0) return true;
    problem = errors.first[0] ? errors.first : "libjpeg failed";
    return false;
}

namespace {

// `at` is the next byte to hand out and never goes beyond the size of `data`.
struct PngReader {
    const std::vector<uint8_t>* data;
    size_t at = 0;
    char message[256] = {0};
};

void PngRead(png_structp png, png_bytep out, png_size_t n) {
    auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
    // Comparing with the bytes left avoids adding to `at`, which could overflow. With 100 bytes
    // and `at` at 90, a request for 20 exceeds the 10 left; png_error does not return, so nothing
    // is copied.
    if (n > r->data->size() - r->at) png_error(png, "the stream ends early");
    std::memcpy(out, r->data->data() + r->at, n);
    r->at += n;
}

// libpng's error handler must not return either; the jump goes to the setjmp in CheckPngStream.
void PngError(png_structp png, png_const_charp message) {
    auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
    if (r->message[0] == '\0') std::snprintf(r->message, sizeof r->message, "%s", message);
    png_longjmp(png, 1);
}

// Warnings are dropped, so unlike for JPEG they do not make the check fail.
void PngWarning(png_structp, png_const_charp) {}

}  // namespace

bool CheckPngStream(const std::vector<uint8_t>& data, std::string& problem) {
    PngReader reader;
    reader.data = &data;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &reader, PngError, PngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        problem = "libpng failed";
        return false;
    }
    // One row at a time, from libpng's own allocator (freed with the reader,
    // also when an error leaves through longjmp).
    png_bytep volatile row = nullptr;  // set after setjmp, read after longjmp
    if (setjmp(png_jmpbuf(png))) {
        // An error before the allocation below arrives here with a null row, which png_free
        // ignores.
        png_free(png, row);
        png_destroy_read_struct(&png, &info, nullptr);
        problem = reader.message[0] ? reader.message : "libpng failed";
        return false;
    }
    png_set_read_fn(png, &reader, PngRead);
    png_read_info(png, info);
    // An interlaced picture takes 7 passes and others 1, and every pass goes over all rows. The
    // call has to precede png_read_update_info, which fixes the row size used for the buffer.
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    row = static_cast<png_bytep>(png_malloc(png, png_get_rowbytes(png, info)));
    for (int p = 0; p < passes; ++p)
        for (png_uint_32 y = 0; y < height; ++y) png_read_row(png, row, nullptr);
    // Reads the chunks after the pixels up to the end marker, so a file cut off behind its last
    // row is noticed too.
    png_read_end(png, nullptr);
    png_free(png, row);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace orvatool

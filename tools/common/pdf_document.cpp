/*
 * Builds a PDF in memory through libharu, turning each page image into a page of its own size and
 * laying OCR words over it as invisible text. Pixels are first coded into a PdfImage, a step that
 * touches no document; AddPage then places the coded image and Save writes out the assembled
 * bytes. Library failures do not come back as exceptions: OnError stores a message in Doc::error,
 * which the methods clear before a run of library calls and look at afterwards. Save needs at
 * least one page added successfully.
 */
#include "common/pdf_document.h"

#include "common/image_files.h"
#include "common/toolkit.h"

#include <opencv2/imgproc.hpp>

#include <hpdf.h>

#include <cstdio>
#include <vector>

namespace orvatool {

namespace {

// Called by libharu with the user pointer given to HPDF_New, here the address of Doc::error. Each
// call replaces the message, so after several failures the last one is reported.
void OnError(HPDF_STATUS error, HPDF_STATUS detail, void* user) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "PDF library error 0x%04X (detail %u)", unsigned(error),
                  unsigned(detail));
    *static_cast<std::string*>(user) = msg;
}

// Windows-1252 bytes of the code points 0x80..0x9F that it has.
int WinAnsiOfPunctuation(unsigned cp) {
    // Entry i is the code point that byte 0x80 + i stands for; 0 marks a byte without a character.
    // A code point of 0 cannot match those gaps, because ToWinAnsi sends only values from 0x80
    // upwards here.
    static const unsigned kCodes[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    for (int i = 0; i < 32; ++i)
        if (kCodes[i] == cp) return 0x80 + i;
    return -1;
}

}  // namespace

// Decodes one UTF-8 sequence at a time and maps its code point to one byte. For example E2 82 AC
// has length 3 and gives 0x20AC, which is entry 0 of the punctuation table and so becomes byte
// 0x80.
std::string ToWinAnsi(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        unsigned cp = 0;
        // The lead byte's top bits give the sequence length; 0 means a stray continuation byte or
        // an impossible lead byte.
        int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool valid = len > 0 && i + len <= utf8.size();
        if (valid) {
            // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for
            // three, 0x07 for four.
            cp = len == 1 ? c : c & (0x7F >> len);
            for (int k = 1; k < len; ++k) {
                unsigned char cc = utf8[i + k];
                valid = valid && (cc & 0xC0) == 0x80;
                cp = (cp << 6) | (cc & 0x3F);
            }
        }
        // Only one byte is skipped, so decoding picks up again at the next valid lead byte. A
        // sequence cut after E2 82 gives two '?', one for each byte.
        if (!valid) {
            out += '?';
            ++i;
            continue;
        }
        i += len;
        // ASCII and 0xA0..0xFF have the same value in Windows-1252 as in Unicode; the rest goes
        // through the table.
        if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
            out += char(cp);
        } else {
            int b = WinAnsiOfPunctuation(cp);
            out += b < 0 ? '?' : char(b);
        }
    }
    return out;
}

// Keeps the library's types out of the header. It lives on the heap, so the address of `error`
// handed to libharu stays the same for the document's life.
struct PdfDocument::Doc {
    std::string error;
    HPDF_Doc pdf = nullptr;
    HPDF_Font font = nullptr;
};

// HPDF_New may return null; the object is still constructed, and AddPage and Save then report the
// failure.
PdfDocument::PdfDocument() : doc_(std::make_unique<Doc>()) {
    doc_->pdf = HPDF_New(OnError, &doc_->error);
    if (doc_->pdf != nullptr) {
        HPDF_SetCompressionMode(doc_->pdf, HPDF_COMP_ALL);
        HPDF_SetInfoAttr(doc_->pdf, HPDF_INFO_CREATOR, "orva-scan");
    }
}

PdfDocument::~PdfDocument() {
    // Frees the pages, images and font too, which belong to the document. It runs before doc_ is
    // destroyed, so the error string is still there if the library reports something.
    if (doc_->pdf != nullptr) HPDF_Free(doc_->pdf);
}

cv::Size2d PdfDocument::PageSizePoints(int width, int height, double dpi) {
    // With no dpi given, a long side of 3508 pixels works out at about 300 dpi, which makes that
    // side about 842 points.
    if (dpi <= 0) dpi = std::max(width, height) / (297.0 / 25.4);
    return cv::Size2d(width * 72.0 / dpi, height * 72.0 / dpi);
}

namespace {

// Codes an RGB page as JPEG or as its raw pixels.
bool EncodeRgb(const cv::Mat& pixels, const PdfPageOptions& options, PdfImage& out,
               std::string& error) {
    out.width = pixels.cols;
    out.height = pixels.rows;
    out.jpeg = options.jpegQuality > 0;
    if (out.jpeg) {
        if (!EncodeJpeg(pixels, false, options.jpegQuality, out.data)) {
            error = "cannot encode the page as JPEG";
            return false;
        }
    } else {
        // A Mat cut out of a larger one has gaps between its rows, while the PDF needs them
        // packed; only then is a copy made. Three bytes per pixel hold because IsRgbPage has
        // checked the type.
        cv::Mat continuous = pixels.isContinuous() ? pixels : pixels.clone();
        out.data.assign(continuous.data, continuous.data + continuous.total() * 3);
    }
    return true;
}

bool IsRgbPage(const cv::Mat& rgb, std::string& error) {
    if (rgb.empty() || rgb.type() != CV_8UC3) {
        error = "a PDF page needs an 8-bit RGB image";
        return false;
    }
    return true;
}

}  // namespace

bool EncodePdfImage(const cv::Mat& rgb, const PdfPageOptions& options, PdfImage& out,
                    std::string& error) {
    if (!IsRgbPage(rgb, error)) return false;
    return EncodeRgb(rgb, options, out, error);
}

bool PdfDocument::AddPage(const cv::Mat& rgb, const PdfPageOptions& options, const PageText* text,
                          std::string& error) {
    PdfImage image;
    return EncodePdfImage(rgb, options, image, error) && AddPage(image, options.dpi, text, error);
}

bool PdfDocument::AddPage(const PdfImage& coded, double dpi, const PageText* text,
                          std::string& error) {
    if (doc_->pdf == nullptr) {
        error = "cannot start a PDF document";
        return false;
    }
    // The PDF library keeps its memory until the document is freed; a failed
    // call leaves its message in doc_->error.
    doc_->error.clear();
    const cv::Size2d size = PageSizePoints(coded.width, coded.height, dpi);
    HPDF_Image image =
        coded.jpeg
            ? HPDF_LoadJpegImageFromMem(doc_->pdf, coded.data.data(), HPDF_UINT(coded.data.size()))
            : HPDF_LoadRawImageFromMem(doc_->pdf, coded.data.data(), HPDF_UINT(coded.width),
                                       HPDF_UINT(coded.height), HPDF_CS_DEVICE_RGB, 8);
    // The page is added only once the image has loaded, so an image the library rejects leaves no
    // blank page behind.
    HPDF_Page page = image != nullptr ? HPDF_AddPage(doc_->pdf) : nullptr;
    if (page == nullptr) {
        error = "cannot add the page to the PDF: " + doc_->error;
        return false;
    }
    HPDF_Page_SetWidth(page, HPDF_REAL(size.width));
    HPDF_Page_SetHeight(page, HPDF_REAL(size.height));
    HPDF_Page_DrawImage(page, image, 0, 0, HPDF_REAL(size.width), HPDF_REAL(size.height));

    if (text != nullptr && !text->words.empty()) {
        // The font is fetched for the first page with words and reused by later ones.
        if (doc_->font == nullptr)
            doc_->font = HPDF_GetFont(doc_->pdf, "Helvetica", "WinAnsiEncoding");
        // Points per pixel, taking word boxes from image pixels to page units.
        const double sx = size.width / coded.width, sy = size.height / coded.height;
        HPDF_Page_BeginText(page);
        HPDF_Page_SetTextRenderingMode(page, HPDF_INVISIBLE);
        for (const TextWord& w : text->words) {
            const std::string s = ToWinAnsi(w.text);
            if (s.empty() || w.box.width <= 0 || w.box.height <= 0) continue;
            // The word's box height as the font size, its width by
            // horizontal scaling, its baseline a fifth above the box's bottom.
            const double fontSize =
                std::min(std::max(1.0, w.box.height * sy), double(HPDF_MAX_FONTSIZE));
            HPDF_Page_SetFontAndSize(page, doc_->font, HPDF_REAL(fontSize));
            // The text state carries over from word to word, so without this a word of no
            // measurable width would keep the previous word's scaling.
            HPDF_Page_SetHorizontalScalling(page, 100);  // the natural width first
            const double natural = HPDF_Page_TextWidth(page, s.c_str());
            if (natural > 0) {
                // A box 200 pixels wide at 0.24 points per pixel covers 48 points; if the word is
                // naturally 40 points wide, the scale is 120 percent.
                double scale = 100.0 * w.box.width * sx / natural;
                HPDF_Page_SetHorizontalScalling(
                    page, HPDF_REAL(std::min(std::max(scale, double(HPDF_MIN_HORIZONTALSCALING)),
                                             double(HPDF_MAX_HORIZONTALSCALING))));
            }
            const double x = w.box.x * sx;
            // PDF coordinates start at the bottom left and image rows at the top, hence the
            // subtraction. On an 842 point page at 0.24 points per pixel, a box at y 100 with
            // height 50 gives font size 12 and baseline 842 - 36 + 2.4 = 808.4.
            const double y = size.height - (w.box.y + w.box.height) * sy + 0.2 * fontSize;
            HPDF_Page_TextOut(page, HPDF_REAL(x), HPDF_REAL(y), s.c_str());
        }
        HPDF_Page_EndText(page);
    }
    // The results of the drawing calls above are not tested one by one; a failure in any of them
    // shows here through OnError.
    if (!doc_->error.empty()) {
        error = "cannot write the page: " + doc_->error;
        return false;
    }
    ++pages_;
    return true;
}

bool PdfDocument::Save(const std::string& path, std::string& error) {
    if (doc_->pdf == nullptr || pages_ == 0) {
        error = "no pages to write";
        return false;
    }
    doc_->error.clear();
    if (HPDF_SaveToStream(doc_->pdf) != HPDF_OK) {
        error = "cannot assemble the PDF: " + doc_->error;
        return false;
    }
    HPDF_UINT32 total = HPDF_GetStreamSize(doc_->pdf);
    std::vector<HPDF_BYTE> bytes(total);
    HPDF_ResetStream(doc_->pdf);
    HPDF_UINT32 got = 0;
    // `n` goes in as the room left and comes back as the bytes delivered. It is added before the
    // status is tested, so bytes that arrive together with an end-of-stream status still count; n
    // == 0 stops a loop that makes no progress.
    while (got < total) {
        HPDF_UINT32 n = total - got;
        HPDF_STATUS st = HPDF_ReadFromStream(doc_->pdf, bytes.data() + got, &n);
        got += n;
        if (st != HPDF_OK || n == 0) break;
    }
    if (got != total) {
        error = "cannot assemble the PDF";
        return false;
    }
    return WriteFileAtomically(path, bytes.data(), bytes.size(), error);
}

}  // namespace orvatool

// A PDF of scanned pages, one image per page, with an optional invisible
// text layer (the OCR words at their places, so the PDF can be searched and
// its text copied).  Written through the PDF library; Save writes the file
// atomically (WriteFileAtomically), so no partial PDF appears under its name.
#ifndef ORVA_PDF_DOCUMENT_H
#define ORVA_PDF_DOCUMENT_H

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

#include "common/page_text.h"

namespace orvatool {

struct PdfPageOptions {
    double dpi = 0;        // pixels per inch; 0: the long side is A4's (11.69 in)
    int jpegQuality = 90;  // 1..100; 0 embeds the pixels losslessly (Flate)
};

// A page image coded for the PDF: JPEG bytes, or the raw RGB pixels.
struct PdfImage {
    std::vector<unsigned char> data;
    bool jpeg = true;
    int width = 0, height = 0;
};

// Codes an 8-bit RGB image as `options` asks; false with a message.  The
// coders read the RGB rows where they lie: no copy of the page, which is
// left as it is.
bool EncodePdfImage(const cv::Mat& rgb, const PdfPageOptions& options, PdfImage& out,
                    std::string& error);

class PdfDocument {
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Appends a page showing the RGB image, with `text` (words in the image's
    // pixels) as an invisible layer when given.  False with a message.
    bool AddPage(const cv::Mat& rgb, const PdfPageOptions& options, const PageText* text,
                 std::string& error);
    // The same for an image coded already (pages coded by workers, added in order).
    bool AddPage(const PdfImage& image, double dpi, const PageText* text, std::string& error);
    int pageCount() const { return pages_; }
    bool Save(const std::string& path, std::string& error);

    // The page size in points (1/72 in) for an image of the given pixels.
    static cv::Size2d PageSizePoints(int width, int height, double dpi);

private:
    struct Doc;
    std::unique_ptr<Doc> doc_;
    int pages_ = 0;
};

// UTF-8 text in the PDF's standard Latin encoding (Windows-1252); characters
// it lacks become '?'.
std::string ToWinAnsi(const std::string& utf8);

}  // namespace orvatool

#endif  // ORVA_PDF_DOCUMENT_H

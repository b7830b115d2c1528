// Text of a page by the OCR engine: its words with their boxes and
// confidences, and the text in reading order.  A page is read as one column
// of text lines of any size (the engine's own page layout split rectified
// pages with a chart or a dark edge into pieces and lost most of their
// lines), with local thresholds (lines under a shadow are kept).
#ifndef ORVA_PAGE_TEXT_H
#define ORVA_PAGE_TEXT_H

#include <opencv2/core.hpp>

#include <memory>
#include <string>
#include <vector>

namespace orvatool {

struct TextWord {
    std::string text;  // UTF-8
    float confidence;  // 0 .. 100
    cv::Rect box;      // in the pixels of the page that was read
    int line;          // running number of its text line on the page
};

struct PageText {
    std::vector<TextWord> words;
    std::string text;           // lines separated by '\n', blocks by an empty line
    double meanConfidence = 0;  // over the words (0 when there are none)
};

// One engine instance with one language; not shareable between threads.
class TextReader {
public:
    TextReader();
    ~TextReader();
    TextReader(const TextReader&) = delete;
    TextReader& operator=(const TextReader&) = delete;

    // Loads the language's data (e.g. "eng", "deu+eng"); false with a message
    // naming the package when it is missing.
    bool Open(const std::string& language, std::string& error);
    const std::string& language() const { return language_; }
    // Frees the engine (Open loads it again).
    void Close();

    // Reads an RGB or grey page (8 bits per channel).  Pages whose long side
    // is under kMinLongSide pixels are read enlarged; boxes are in the
    // page's own pixels.
    PageText Read(const cv::Mat& page);
    // Reads a grey image as it is (no enlargement).
    PageText ReadGrey(const cv::Mat& grey);
    // Reads a grey image whose paper is evened out already as one block of
    // lines as they lie (no page layout, no turning of vertical lines) with
    // one threshold: the reading that tells which way up text is.
    PageText ReadPrepared(const cv::Mat& grey);

    static constexpr int kMinLongSide = 2000;

private:
    PageText Recognize(const cv::Mat& grey, bool prepared);

    struct Engine;
    std::unique_ptr<Engine> engine_;
    std::string language_;
};

// The message for a language whose data cannot be loaded, naming its package.
std::string TextDataHint(const std::string& language);
// Silences the engine's own notes on stderr (process-wide) and runs the
// engines of the calling thread on that thread (Open calls it; another thread
// that runs an engine calls it too).
void PrepareTextEngine();

}  // namespace orvatool

#endif  // ORVA_PAGE_TEXT_H

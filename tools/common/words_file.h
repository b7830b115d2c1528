// The words file make_sample_photo writes beside a page (--words-out): the
// page's size and paper colour, every drawn word (text, line, box) and every
// filled figure (box, colour), as JSON; and the reader of its words.
#ifndef ORVA_WORDS_FILE_H
#define ORVA_WORDS_FILE_H

#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace orvatool {

// One word drawn on the flat page; box is [x, y, w, h] in page pixels.
struct DrawnWord {
    std::string text;  // plain ASCII without quotes or backslashes
    int line;
    cv::Rect box;
};

// A filled area of one colour (chart bars, stamps); rgb as drawn.
struct DrawnFigure {
    cv::Rect box;
    cv::Scalar rgb;
};

// Writes the words file of a width x height page; false when it cannot be
// written.
bool WriteWordsFile(const std::string& path, int width, int height, const cv::Scalar& paper,
                    const std::vector<DrawnWord>& words, const std::vector<DrawnFigure>& figures);

// The texts of the drawn words of a words file's contents, in order.
std::vector<std::string> DrawnWords(const std::string& json);

}  // namespace orvatool

#endif  // ORVA_WORDS_FILE_H

/*
 * Writes a page's words and figures as JSON text with fprintf, and gets the words back by
 * searching for the text key, not by parsing JSON.
 */
#include "common/words_file.h"

#include <cstdio>

namespace orvatool {

bool WriteWordsFile(const std::string& path, int width, int height, const cv::Scalar& paper,
                    const std::vector<DrawnWord>& words, const std::vector<DrawnFigure>& figures) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    std::fprintf(f, "{\"width\": %d, \"height\": %d, \"paper\": [%d, %d, %d],\n \"words\": [",
                 width, height, int(paper[0]), int(paper[1]), int(paper[2]));
    for (size_t i = 0; i < words.size(); ++i) {
        const DrawnWord& w = words[i];
        // The key's spacing must match `tag` in DrawnWords character for character. The comma goes
        // before every entry but the first, so an empty list gives [].
        std::fprintf(f, "%s\n  {\"text\": \"%s\", \"line\": %d, \"box\": [%d, %d, %d, %d]}",
                     i ? "," : "", w.text.c_str(), w.line, w.box.x, w.box.y, w.box.width,
                     w.box.height);
    }
    std::fprintf(f, "],\n \"figures\": [");
    for (size_t i = 0; i < figures.size(); ++i) {
        const DrawnFigure& g = figures[i];
        std::fprintf(f, "%s\n  {\"box\": [%d, %d, %d, %d], \"rgb\": [%d, %d, %d]}", i ? "," : "",
                     g.box.x, g.box.y, g.box.width, g.box.height, int(g.rgb[0]), int(g.rgb[1]),
                     int(g.rgb[2]));
    }
    std::fprintf(f, "]}\n");
    // fclose flushes what is still buffered, so a failure of that last write returns false.
    return std::fclose(f) == 0;
}

std::vector<std::string> DrawnWords(const std::string& json) {
    std::vector<std::string> words;
    const std::string tag = "\"text\": \"";
    for (size_t p = json.find(tag); p != std::string::npos; p = json.find(tag, p + 1)) {
        const size_t s = p + tag.size();
        // Without a closing quote, find gives npos and substr takes the rest of the string.
        words.push_back(json.substr(s, json.find('"', s) - s));
    }
    return words;
}

}  // namespace orvatool

#include "common/page_text.h"

#include <opencv2/imgproc.hpp>

#include <omp.h>

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cmath>

namespace orvatool {

struct TextReader::Engine {
    tesseract::TessBaseAPI api;
};

TextReader::TextReader() = default;
TextReader::~TextReader() {
    if (engine_) engine_->api.End();
}

std::string TextDataHint(const std::string& language) {
    std::string first = language.substr(0, language.find('+'));
    return "cannot load the OCR data for '" + language + "' (install tesseract-ocr-" + first + ")";
}

void PrepareTextEngine() {
    // The image library under the engine prints its notes to stderr (e.g.
    // "Error in pixScanForForeground" for a blank stripe); the tools report
    // what matters themselves.
    setMsgSeverity(L_SEVERITY_NONE);
    // The engine's recogniser runs its loops on OpenMP threads that spin while
    // they wait: with one engine per batch worker, or on a busy machine, they
    // cost many times the work (a page read in 3 s took 12 s at a load of 27).
    // No active parallel level: every engine works on its caller's thread.
    // The level belongs to the calling thread: a thread started later begins
    // with the default (an engine run there spun teams again: one page took
    // 189 s instead of 0.7 s), which OMP_THREAD_LIMIT=1 in the environment,
    // as the scan tool and the Python module set it, still holds to one.
    omp_set_max_active_levels(0);
}

bool TextReader::Open(const std::string& language, std::string& error) {
    PrepareTextEngine();
    engine_ = std::make_unique<Engine>();
    engine_->api.SetVariable("debug_file", "/dev/null");
    if (language.empty() ||
        engine_->api.Init(nullptr, language.c_str(), tesseract::OEM_LSTM_ONLY) != 0) {
        engine_.reset();
        error = TextDataHint(language);
        return false;
    }
    language_ = language;
    return true;
}

void TextReader::Close() {
    engine_.reset();
    language_.clear();
}

PageText TextReader::Read(const cv::Mat& page) {
    cv::Mat grey;
    if (page.channels() == 3)
        cv::cvtColor(page, grey, cv::COLOR_RGB2GRAY);
    else
        grey = page;
    const int longSide = std::max(grey.cols, grey.rows);
    if (longSide == 0 || longSide >= kMinLongSide) return ReadGrey(grey);
    const double scale = double(kMinLongSide) / longSide;
    cv::Mat big;
    cv::resize(grey, big, cv::Size(), scale, scale, cv::INTER_CUBIC);
    PageText text = ReadGrey(big);
    const cv::Rect bounds(0, 0, grey.cols, grey.rows);
    for (TextWord& w : text.words) {
        int x0 = int(std::floor(w.box.x / scale)), y0 = int(std::floor(w.box.y / scale));
        int x1 = int(std::ceil(w.box.br().x / scale)), y1 = int(std::ceil(w.box.br().y / scale));
        w.box = cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)) & bounds;
    }
    return text;
}

PageText TextReader::ReadGrey(const cv::Mat& grey) { return Recognize(grey, false); }

PageText TextReader::ReadPrepared(const cv::Mat& grey) { return Recognize(grey, true); }

PageText TextReader::Recognize(const cv::Mat& grey, bool prepared) {
    PageText out;
    if (!engine_ || grey.empty()) return out;
    tesseract::TessBaseAPI& api = engine_->api;
    api.SetPageSegMode(prepared ? tesseract::PSM_SINGLE_BLOCK : tesseract::PSM_SINGLE_COLUMN);
    // Local (Sauvola) thresholds for a page as it comes: lines under a shadow
    // or in dim light are read too, where one threshold for the page loses
    // them.  A prepared image has even paper: one threshold.
    api.SetVariable("thresholding_method", prepared ? "0" : "2");
    api.SetImage(grey.data, grey.cols, grey.rows, 1, int(grey.step));
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return out;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    int line = -1;
    double sum = 0;
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_WORD)) continue;
            const bool newLine = it->IsAtBeginningOf(tesseract::RIL_TEXTLINE);
            const bool newBlock = it->IsAtBeginningOf(tesseract::RIL_BLOCK);
            if (newLine) ++line;
            std::unique_ptr<char[]> word(it->GetUTF8Text(tesseract::RIL_WORD));
            // Blank "words" (picture areas read as spaces) are no words.
            if (!word || std::string(word.get()).find_first_not_of(" \t\n") == std::string::npos)
                continue;
            if (!out.text.empty()) {
                const bool lineBreak = out.words.back().line != std::max(line, 0);
                out.text += !lineBreak ? " " : newBlock ? "\n\n" : "\n";
            }
            int x0, y0, x1, y1;
            it->BoundingBox(tesseract::RIL_WORD, &x0, &y0, &x1, &y1);
            TextWord w{word.get(), it->Confidence(tesseract::RIL_WORD),
                       cv::Rect(cv::Point(x0, y0), cv::Point(x1, y1)), std::max(line, 0)};
            out.text += w.text;
            sum += w.confidence;
            out.words.push_back(std::move(w));
        } while (it->Next(tesseract::RIL_WORD));
    }
    if (!out.text.empty()) out.text += '\n';
    out.meanConfidence = out.words.empty() ? 0 : sum / out.words.size();
    api.Clear();
    return out;
}

}  // namespace orvatool

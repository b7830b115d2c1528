// Renders photographs of printed pages with their ground truth.
//
// Without --seed it renders the bundled sample photo: a printed page lying in
// perspective on a wooden desk, with uneven light, a soft shadow, lens
// softness and sensor noise.  With --seed N it renders a different page and
// camera pose for every seed (text in one of several fonts, a bar chart or a
// stamp, a portrait or landscape photo), under the light that the options ask
// for.  Deterministic: the same arguments give the same bytes.
//
//   make_sample_photo [OPTIONS] OUT.jpg OUT.json
//   make_sample_photo --seed N --count K --out-dir DIR [OPTIONS]
//
// OUT.json holds the photo's size and the page's true corners in the photo
// (top-left of the page first, clockwise).  Options:
//   --seed N          render page and pose number N instead of the sample
//   --flat-out F.png  also write the flat page that was photographed
//   --words-out W.json  also write the words drawn on it (text, line, box in
//                     flat-page pixels) and its figures (box, colour)
//   --shadow S        a soft shadow across part of the page, darkening by S
//                     (0..0.9; default 0)
//   --cast C          a colour cast of strength C (0..0.5; default 0: the
//                     sample's warm light, neutral light for seeds)
//   --uneven U        light falling off across the photo by U (0..0.9;
//                     default 0.32)
//   --turn T          the page lies turned by T degrees in the photo
//                     (0, 90, 180, 270 or "random"; default 0)
//   --count K --out-dir DIR  seeds N .. N+K-1 into DIR: photo_S.jpg,
//                     photo_S.json, flat_S.png, words_S.json (S = seed,
//                     four digits at least), and labels.json (every photo's
//                     record, as the measuring programs read it)
// The light options need --seed: the sample stays as it is.
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/words_file.h"

namespace {

using Word = orvatool::DrawnWord;
using Figure = orvatool::DrawnFigure;

struct Page {
    cv::Mat rgb;
    cv::Scalar paper;
    std::vector<Word> words;
    std::vector<Figure> figures;
};

// Draws text and records each of its words with its box.
void DrawText(Page& page, const std::string& text, cv::Point org, int font, double scale,
              const cv::Scalar& colour, int thickness, int line) {
    cv::putText(page.rgb, text, org, font, scale, colour, thickness, cv::LINE_AA);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            // The word ends where the prefix up to it ends (the advances
            // putText used), so it starts its own width before that.
            int base = 0;
            cv::Size full = cv::getTextSize(text.substr(0, end), font, scale, thickness, &base);
            cv::Size word =
                cv::getTextSize(text.substr(start, end - start), font, scale, thickness, &base);
            page.words.push_back({text.substr(start, end - start), line,
                                  cv::Rect(org.x + full.width - word.width, org.y - word.height,
                                           word.width, word.height + base)});
        }
        start = end + 1;
    }
}

// The bundled sample's page (the same pixels as it always had).
Page RenderSamplePage(int w, int h) {
    Page page;
    page.paper = cv::Scalar(246, 245, 240);
    page.rgb = cv::Mat(h, w, CV_8UC3, page.paper);
    cv::RNG rng(7);
    const cv::Scalar ink(40, 40, 48);
    DrawText(page, "Quarterly Report", cv::Point(70, 120), cv::FONT_HERSHEY_DUPLEX, 2.0,
             cv::Scalar(30, 60, 140), 3, 0);
    cv::line(page.rgb, cv::Point(70, 145), cv::Point(w - 70, 145), cv::Scalar(30, 60, 140), 3);
    int y = 200;
    const char* words[] = {"revenue", "growth",    "the",     "of",   "and", "market", "quarter",
                           "results", "customers", "product", "team", "new", "in",     "to"};
    for (int line = 0; line < 26; ++line, y += 34) {
        if (line == 9) {
            // a bar chart between the paragraphs
            cv::rectangle(page.rgb, cv::Point(90, y), cv::Point(w - 90, y + 260),
                          cv::Scalar(120, 120, 120), 2);
            for (int b = 0; b < 6; ++b) {
                int bh = 40 + (b * 37) % 190;
                cv::Scalar c = b % 2 ? cv::Scalar(200, 120, 40) : cv::Scalar(50, 130, 200);
                cv::rectangle(page.rgb, cv::Point(130 + b * 105, y + 250 - bh),
                              cv::Point(190 + b * 105, y + 250), c, cv::FILLED);
                page.figures.push_back({cv::Rect(cv::Point(130 + b * 105, y + 250 - bh),
                                                 cv::Point(191 + b * 105, y + 251)),
                                        c});
            }
            y += 290;
            continue;
        }
        int x = 70;
        int end = line % 7 == 6 ? w / 2 : w - 70;
        while (x < end - 60) {
            std::string word = words[rng.uniform(0, 14)];
            int base = 0;
            cv::Size sz = cv::getTextSize(word, cv::FONT_HERSHEY_SIMPLEX, 0.75, 2, &base);
            if (x + sz.width > end) break;
            DrawText(page, word, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, 0.75, ink, 2, line + 1);
            x += sz.width + 14;
        }
        if (y > h - 80) break;
    }
    return page;
}

const char* const kVocabulary[] = {
    "account",   "action",      "address",   "agreement", "amount",    "annual",     "answer",
    "area",      "balance",     "basis",     "before",    "below",     "budget",     "building",
    "business",  "capital",     "case",      "change",    "city",      "claim",      "client",
    "company",   "contract",    "control",   "cost",      "country",   "credit",     "current",
    "customer",  "date",        "day",       "decision",  "delivery",  "department", "design",
    "detail",    "development", "director",  "document",  "early",     "effect",     "energy",
    "equipment", "estimate",    "event",     "example",   "expense",   "family",     "figure",
    "final",     "financial",   "first",     "floor",     "following", "form",       "future",
    "general",   "government",  "group",     "health",    "history",   "house",      "income",
    "increase",  "information", "insurance", "interest",  "invoice",   "issue",      "item",
    "job",       "land",        "large",     "letter",    "level",     "local",      "machine",
    "manager",   "market",      "material",  "meeting",   "member",    "method",     "million",
    "minutes",   "model",       "money",     "month",     "morning",   "national",   "network",
    "notice",    "number",      "office",    "order",     "owner",     "paper",      "party",
    "payment",   "people",      "period",    "person",    "place",     "plan",       "point",
    "policy",    "position",    "power",     "price",     "problem",   "process",    "product",
    "program",   "project",     "property",  "public",    "quality",   "quarter",    "question",
    "rate",      "reason",      "record",    "region",    "report",    "request",    "research",
    "result",    "review",      "river",     "safety",    "sales",     "school",     "second",
    "section",   "service",     "share",     "side",      "small",     "society",    "source",
    "staff",     "standard",    "state",     "station",   "street",    "student",    "study",
    "summer",    "supply",      "system",    "table",     "team",      "term",       "test",
    "total",     "town",        "trade",     "training",  "travel",    "unit",       "value",
    "water",     "week",        "window",    "winter",    "work",      "world",      "year",
    "the",       "of",          "and",       "to",        "in",        "for",        "with",
    "on",        "by",          "from",      "at",        "is",        "was",        "are",
    "will",      "this",        "that",      "all",       "new",       "our",        "their",
    "each",      "more",        "other",     "some",      "after",     "under",      "over",
    "three",     "seven",       "twelve",    "2024",      "2025",      "15",         "380",
    "4.5"};
const char* const kTitles[] = {
    "Annual Report", "Meeting Minutes",  "Invoice",       "Project Plan",      "Safety Notice",
    "Delivery Note", "Research Summary", "Budget Review", "Service Agreement", "Quarterly Results"};

// A page for one seed: a title, paragraphs of words in one font, and a bar
// chart or a coloured stamp.
Page RenderSeedPage(cv::RNG& rng, int w, int h) {
    Page page;
    const int fonts[] = {cv::FONT_HERSHEY_SIMPLEX, cv::FONT_HERSHEY_DUPLEX,
                         cv::FONT_HERSHEY_COMPLEX, cv::FONT_HERSHEY_TRIPLEX};
    const int font = fonts[rng.uniform(0, 4)];
    const double scale = rng.uniform(0.95, 1.25);
    const int thick = 2;
    int warmth = rng.uniform(0, 12);
    page.paper = cv::Scalar(247, 246 - warmth / 3, 243 - warmth);
    page.rgb = cv::Mat(h, w, CV_8UC3, page.paper);
    const cv::Scalar ink(rng.uniform(20, 50), rng.uniform(20, 50), rng.uniform(25, 60));
    const cv::Scalar accents[] = {cv::Scalar(30, 60, 140), cv::Scalar(150, 30, 30),
                                  cv::Scalar(20, 110, 60), cv::Scalar(40, 40, 48)};
    const cv::Scalar accent = accents[rng.uniform(0, 4)];
    const int margin = w / 12;
    int base = 0;
    const int nTitles = sizeof(kTitles) / sizeof(kTitles[0]);
    const int nWords = sizeof(kVocabulary) / sizeof(kVocabulary[0]);
    const double titleScale = scale * 2.0;
    std::string title = kTitles[rng.uniform(0, nTitles)];
    cv::Size tsz = cv::getTextSize(title, cv::FONT_HERSHEY_DUPLEX, titleScale, 3, &base);
    int y = margin + tsz.height;
    DrawText(page, title, cv::Point(margin, y), cv::FONT_HERSHEY_DUPLEX, titleScale, accent, 3, 0);
    y += tsz.height / 2 + 10;
    cv::line(page.rgb, cv::Point(margin, y), cv::Point(w - margin, y), accent, 3);
    cv::Size lsz = cv::getTextSize("Hg", font, scale, thick, &base);
    const int pitch = int(std::lround((lsz.height + base) * 1.7));
    y += 2 * pitch;
    const int figureAt = rng.uniform(3, 12);  // line before which the figure goes
    const bool chart = rng.uniform(0, 3) != 0;
    int line = 1;
    for (int n = 0; y < h - margin; ++n) {
        if (n == figureAt) {
            int fh = chart ? h / 5 : h / 9;
            if (y + fh + pitch > h - margin) break;
            if (chart) {
                cv::rectangle(page.rgb, cv::Point(margin + 20, y),
                              cv::Point(w - margin - 20, y + fh), cv::Scalar(120, 120, 120), 2);
                const cv::Scalar bars[] = {cv::Scalar(50, 130, 200), cv::Scalar(200, 120, 40),
                                           cv::Scalar(90, 170, 80), cv::Scalar(190, 60, 70)};
                const int nb = rng.uniform(4, 8);
                const int colours = rng.uniform(2, 5);
                const int slot = (w - 2 * margin - 80) / nb;
                for (int b = 0; b < nb; ++b) {
                    int bh = rng.uniform(fh / 5, fh - 20);
                    cv::Rect r(margin + 50 + b * slot, y + fh - 10 - bh, slot * 3 / 5, bh);
                    cv::rectangle(page.rgb, r, bars[b % colours], cv::FILLED);
                    page.figures.push_back({r, bars[b % colours]});
                }
            } else {
                // a stamp: a filled box of a strong colour
                const cv::Scalar stamps[] = {cv::Scalar(200, 40, 40), cv::Scalar(40, 80, 180),
                                             cv::Scalar(230, 180, 40)};
                cv::Scalar sc = stamps[rng.uniform(0, 3)];
                cv::Rect r(w - margin - w / 3, y, w / 3, fh);
                cv::rectangle(page.rgb, r, sc, cv::FILLED);
                page.figures.push_back({r, sc});
            }
            y += fh + pitch;
            continue;
        }
        int x = margin;
        const bool last = rng.uniform(0, 6) == 0;  // the short last line of a paragraph
        const int end = last ? margin + (w - 2 * margin) * rng.uniform(3, 8) / 10 : w - margin;
        std::string text;
        while (true) {
            std::string word = kVocabulary[rng.uniform(0, nWords)];
            std::string next = text.empty() ? word : text + " " + word;
            if (x + cv::getTextSize(next, font, scale, thick, &base).width > end) break;
            text = next;
        }
        if (!text.empty()) DrawText(page, text, cv::Point(x, y), font, scale, ink, thick, line++);
        y += last ? 2 * pitch : pitch;
    }
    return page;
}

cv::Mat RenderDesk(int w, int h, float tone) {
    cv::Mat desk(h, w, CV_32FC3);
    cv::RNG rng(11);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float grain = 0.5f + 0.5f * std::sin(0.045f * x + 3.0f * std::sin(0.004f * y) +
                                                 0.6f * std::sin(0.013f * x + 0.02f * y));
            float ring = 0.5f + 0.5f * std::sin(0.21f * x + 1.5f * std::sin(0.01f * y));
            float v = 0.55f + 0.25f * grain + 0.08f * ring;
            v *= tone;
            desk.at<cv::Vec3f>(y, x) = cv::Vec3f(v * 150.f, v * 105.f, v * 70.f);  // RGB brown
        }
    }
    cv::Mat noise(h, w, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    desk += noise;
    return desk;
}

// How the page is photographed and lit.
struct Shot {
    int W = 1600, H = 1200;
    double focalScale = 0.85;  // focal length / the photo's long side
    double tiltDeg = -28, yawDeg = 7, rollDeg = 4;
    double distance = 1.62;  // camera to page centre / the page's height
    double slack = 0;        // > 0: the nearest distance that shows the page, times this
    float deskTone = 1.0f;
    float lightTop = 1.08f, lightDrop = 0.32f, lightDx = 0.6f, lightDy = 0.4f;
    cv::Vec3f gains{1.02f, 1.0f, 0.93f};
    float shadow = 0.0f;           // darkening of the cast shadow
    cv::Point2f shadowA, shadowB;  // the shadow's edge line (shadow to its left)
    float shadowSoft = 0.0f;       // width of its penumbra in pixels
    unsigned noiseSeed = 5;
};

// Pose, light and noise for one seed; the options' strengths are applied as
// given, the seed chooses directions and positions.
Shot SeedShot(cv::RNG& rng, float shadow, float cast, float uneven) {
    Shot s;
    if (rng.uniform(0, 2)) std::swap(s.W, s.H);  // portrait or landscape
    s.focalScale = rng.uniform(0.75, 0.95);
    s.tiltDeg = -rng.uniform(8.0, 32.0);
    s.yawDeg = rng.uniform(-12.0, 12.0);
    s.rollDeg = rng.uniform(-8.0, 8.0);
    s.W = s.W * 3 / 2;
    s.H = s.H * 3 / 2;
    s.slack = rng.uniform(1.0, 1.3);
    s.deskTone = float(rng.uniform(0.6, 1.25));
    double a = rng.uniform(0.0, 2 * CV_PI);
    float cx = float(std::cos(a)), cy = float(std::sin(a));
    float norm = std::abs(cx) + std::abs(cy);
    s.lightDx = cx / norm;
    s.lightDy = cy / norm;
    s.lightDrop = uneven;
    // light = top - drop * (dx x/W + dy y/H); with a negative dx or dy the
    // projection runs below 0, so the top moves up to keep the mean level.
    s.lightTop = 1.0f + uneven / 4 + uneven * (std::min(s.lightDx, 0.f) + std::min(s.lightDy, 0.f));
    const cv::Vec3f casts[] = {{1.0f, 0.55f, -0.5f},   // warm: yellow-orange
                               {-0.45f, 0.0f, 0.6f},   // cool: blue
                               {-0.2f, 0.45f, -0.3f},  // fluorescent: green
                               {0.45f, -0.4f, 0.3f}};  // magenta
    cv::Vec3f dir = casts[rng.uniform(0, 4)];
    for (int c = 0; c < 3; ++c) s.gains[c] = 1.0f + cast * dir[c];
    s.shadow = shadow;
    // A straight-edged shadow (a hand or the phone) reaching in from a side.
    double sa = rng.uniform(0.0, 2 * CV_PI);
    cv::Point2f c(s.W * 0.5f, s.H * 0.5f);
    cv::Point2f n(float(std::cos(sa)), float(std::sin(sa)));
    float reach = float(rng.uniform(0.1, 0.3)) * std::min(s.W, s.H);
    cv::Point2f p = c + n * reach;  // on the edge; the shadow lies beyond it
    cv::Point2f t(-n.y, n.x);
    s.shadowA = p - t * 1000.f;
    s.shadowB = p + t * 1000.f;
    s.shadowSoft = float(rng.uniform(15.0, 60.0));
    s.noiseSeed = unsigned(rng.uniform(1, 1 << 30));
    return s;
}

struct Photo {
    cv::Mat bgr;
    std::vector<cv::Point2f> corners;
};

cv::Matx33d PageToPhoto(const Shot& s, int pw, int ph, double rollDeg) {
    // The page seen by a pinhole camera (focal length a fraction of the long
    // side, principal point at the centre): the page plane z = 0 in page
    // pixels maps through K [r1 r2 t], so the corners are those a real phone
    // camera would see.
    const double focal = s.focalScale * std::max(s.W, s.H), tilt = s.tiltDeg * CV_PI / 180,
                 yaw = s.yawDeg * CV_PI / 180, roll = rollDeg * CV_PI / 180;
    cv::Matx33d Rx(1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt), std::cos(tilt));
    cv::Matx33d Ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    cv::Matx33d Rz(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1);
    cv::Matx33d R = Rz * Ry * Rx;
    cv::Matx33d K(focal, 0, s.W / 2.0, 0, focal, s.H / 2.0, 0, 0, 1);
    const double distance = s.distance * ph;  // camera to page centre, in page pixels
    cv::Matx33d Rt(R(0, 0), R(0, 1), 0, R(1, 0), R(1, 1), 0, R(2, 0), R(2, 1), distance);
    cv::Matx33d centre(1, 0, -pw / 2.0, 0, 1, -ph / 2.0, 0, 0, 1);
    return K * Rt * centre;
}

Photo TakePhoto(const cv::Mat& pageRgb, Shot s, int turn) {
    const int W = s.W, H = s.H;
    const int pw = pageRgb.cols, ph = pageRgb.rows;
    std::vector<cv::Point2f> src = {{0, 0}, {float(pw), 0}, {float(pw), float(ph)}, {0, float(ph)}};
    std::vector<cv::Point2f> dst;
    cv::Matx33d Hd;
    // With slack, the camera moves back from close by until the whole page is
    // in the photo with a margin, and then by the slack.
    auto project = [&] {
        Hd = PageToPhoto(s, pw, ph, s.rollDeg + turn);
        cv::perspectiveTransform(src, dst, cv::Mat(Hd));
        bool inside = true;
        for (const cv::Point2f& p : dst)
            inside =
                inside && p.x > 0.04f * W && p.x < 0.96f * W && p.y > 0.04f * H && p.y < 0.96f * H;
        return inside;
    };
    if (s.slack > 0) {
        for (s.distance = 0.8; !project() && s.distance < 10; s.distance *= 1.02) {}
        s.distance *= s.slack;
    }
    project();
    cv::Mat Hm(Hd);

    cv::Mat pageF;
    pageRgb.convertTo(pageF, CV_32FC3);
    cv::Mat warped, mask;
    cv::warpPerspective(pageF, warped, Hm, cv::Size(W, H), cv::INTER_AREA, cv::BORDER_CONSTANT);
    cv::Mat ones(ph, pw, CV_32F, cv::Scalar(1.0f));
    cv::warpPerspective(ones, mask, Hm, cv::Size(W, H), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    cv::Mat desk = RenderDesk(W, H, s.deskTone);

    // Soft contact shadow around the page on the desk.
    cv::Mat shadow;
    cv::GaussianBlur(mask, shadow, cv::Size(0, 0), 14);
    cv::Mat shifted;
    cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, 14, 0, 1, 18);
    cv::warpAffine(shadow, shifted, T, shadow.size());

    const cv::Point2f edge = s.shadowB - s.shadowA;
    const float edgeLen = std::sqrt(edge.dot(edge));
    cv::Mat photo(H, W, CV_32FC3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            float m = mask.at<float>(y, x);
            float s0 = 1.0f - 0.45f * shifted.at<float>(y, x) * (1.0f - m);
            cv::Vec3f d = desk.at<cv::Vec3f>(y, x) * s0;
            cv::Vec3f p = warped.at<cv::Vec3f>(y, x);
            cv::Vec3f v = p * m + d * (1.0f - m);
            // light from one side, falling off to the other, and a cast
            float light = s.lightTop - s.lightDrop * (s.lightDx * x / W + s.lightDy * y / H);
            float dx = (x - W * 0.5f) / W, dy = (y - H * 0.5f) / H;
            float vignette = 1.0f - 0.35f * (dx * dx + dy * dy);
            float g = light * vignette;
            if (s.shadow > 0) {
                // signed distance to the shadow's edge, smoothed over its penumbra
                float dist = ((x - s.shadowA.x) * edge.y - (y - s.shadowA.y) * edge.x) / edgeLen;
                float t = std::min(1.0f, std::max(0.0f, 0.5f + dist / s.shadowSoft));
                t = t * t * (3 - 2 * t);
                g *= 1.0f - s.shadow * t;
            }
            photo.at<cv::Vec3f>(y, x) =
                cv::Vec3f(v[0] * g * s.gains[0], v[1] * g * s.gains[1], v[2] * g * s.gains[2]);
        }
    }
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 0.9);
    cv::Mat noise(H, W, CV_32FC3);
    cv::RNG rng(s.noiseSeed);
    rng.fill(noise, cv::RNG::NORMAL, 0, 2.5);
    photo += noise;

    cv::Mat out8;
    photo.convertTo(out8, CV_8UC3);
    Photo out;
    cv::cvtColor(out8, out.bgr, cv::COLOR_RGB2BGR);
    out.corners = dst;
    return out;
}

std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The photo's record: its file name, size and the page's corners.
std::string LabelsRecord(const std::string& photoPath, int W, int H,
                         const std::vector<cv::Point2f>& corners, const char* kind) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf,
                          "{\"file\": \"%s\", %s\"width\": %d, \"height\": %d, \"corners\": [",
                          BaseName(photoPath).c_str(), kind, W, H);
    std::string rec(buf, size_t(n));
    for (int i = 0; i < 4; ++i) {
        n = std::snprintf(buf, sizeof buf, "%s[%.2f, %.2f]", i ? ", " : "", corners[i].x,
                          corners[i].y);
        rec.append(buf, size_t(n));
    }
    return rec + "]}";
}

bool WriteText(const std::string& path, const std::string& text) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    return std::fclose(f) == 0 && ok;
}

bool WriteImage(const std::string& path, const cv::Mat& bgr, const std::vector<int>& params) {
    try {
        return cv::imwrite(path, bgr, params);
    } catch (const cv::Exception&) {
        return false;
    }
}

struct Options {
    bool seeded = false;
    unsigned seed = 0;
    int count = 0;
    std::string outDir, photo, labels, flat, words;
    float shadow = 0, cast = 0, uneven = 0.32f;
    bool light = false;  // any light option given
    int turn = 0;        // -1: random
};

bool ParseNumber(const char* s, double lo, double hi, double& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtod(s, &end);
    return end != s && *end == '\0' && errno == 0 && out >= lo && out <= hi;
}

int Usage(const char* why) {
    std::fprintf(stderr,
                 "make_sample_photo: %s\n"
                 "usage: make_sample_photo [OPTIONS] OUT.jpg OUT.json\n"
                 "       make_sample_photo --seed N --count K --out-dir DIR [OPTIONS]\n"
                 "options: --seed N, --flat-out F.png, --words-out W.json, --shadow S,\n"
                 "         --cast C, --uneven U, --turn 0|90|180|270|random\n",
                 why);
    return 2;
}

// Renders one photo and writes what was asked; 0 or the exit code.
int RenderOne(const Options& o, unsigned seed, const std::string& photoPath,
              const std::string& labelsPath, const std::string& flatPath,
              const std::string& wordsPath, std::string* record = nullptr) {
    Page page;
    Shot shot;
    int turn = 0;
    if (o.seeded) {
        cv::RNG rng(0x9E3779B97F4A7C15ull ^ seed);
        page = RenderSeedPage(rng, 1275, 1650);
        shot = SeedShot(rng, o.shadow, o.cast, o.uneven);
        const int turns[] = {0, 90, 180, 270};
        int randomTurn = turns[rng.uniform(0, 4)];
        turn = o.turn < 0 ? randomTurn : o.turn;
    } else {
        page = RenderSamplePage(850, 1100);
    }
    Photo photo = TakePhoto(page.rgb, shot, turn);
    auto fail = [](const std::string& path) {
        std::fprintf(stderr, "make_sample_photo: cannot write %s\n", path.c_str());
        return 4;
    };
    if (!WriteImage(photoPath, photo.bgr, {cv::IMWRITE_JPEG_QUALITY, 90})) return fail(photoPath);
    const std::string name = o.seeded ? photoPath : "sample_photo.jpg";
    if (!WriteText(labelsPath, LabelsRecord(name, shot.W, shot.H, photo.corners, "") + "\n"))
        return fail(labelsPath);
    if (record != nullptr)
        *record = LabelsRecord(name, shot.W, shot.H, photo.corners, "\"kind\": \"doc\", ");
    if (!flatPath.empty()) {
        cv::Mat bgr;
        cv::cvtColor(page.rgb, bgr, cv::COLOR_RGB2BGR);
        if (!WriteImage(flatPath, bgr, {})) return fail(flatPath);
    }
    if (!wordsPath.empty() && !orvatool::WriteWordsFile(wordsPath, page.rgb.cols, page.rgb.rows,
                                                        page.paper, page.words, page.figures))
        return fail(wordsPath);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.size() > 2 && a.compare(0, 2, "--") == 0) {
            if (i + 1 >= argc) return Usage(("option " + a + " needs a value").c_str());
            const char* v = argv[++i];
            double num = 0;
            if (a == "--seed") {
                if (!ParseNumber(v, 0, 4294967295.0, num) || num != std::floor(num))
                    return Usage("--seed takes a whole number");
                o.seeded = true;
                o.seed = unsigned(num);
            } else if (a == "--count") {
                if (!ParseNumber(v, 1, 100000, num) || num != std::floor(num))
                    return Usage("--count takes a whole number from 1");
                o.count = int(num);
            } else if (a == "--out-dir") {
                o.outDir = v;
            } else if (a == "--flat-out") {
                o.flat = v;
            } else if (a == "--words-out") {
                o.words = v;
            } else if (a == "--shadow") {
                if (!ParseNumber(v, 0, 0.9, num)) return Usage("--shadow takes 0 .. 0.9");
                o.shadow = float(num);
                o.light = true;
            } else if (a == "--cast") {
                if (!ParseNumber(v, 0, 0.5, num)) return Usage("--cast takes 0 .. 0.5");
                o.cast = float(num);
                o.light = true;
            } else if (a == "--uneven") {
                if (!ParseNumber(v, 0, 0.9, num)) return Usage("--uneven takes 0 .. 0.9");
                o.uneven = float(num);
                o.light = true;
            } else if (a == "--turn") {
                if (std::strcmp(v, "random") == 0) {
                    o.turn = -1;
                } else if (ParseNumber(v, 0, 270, num) && std::fmod(num, 90) == 0) {
                    o.turn = int(num);
                } else {
                    return Usage("--turn takes 0, 90, 180, 270 or random");
                }
                o.light = o.light || o.turn != 0;
            } else {
                return Usage(("unknown option " + a).c_str());
            }
        } else {
            positional.push_back(a);
        }
    }
    if (o.light && !o.seeded) return Usage("--shadow, --cast, --uneven and --turn need --seed");
    if (o.count > 0 || !o.outDir.empty()) {
        if (!o.seeded || o.count == 0 || o.outDir.empty() || !positional.empty() ||
            !o.flat.empty() || !o.words.empty())
            return Usage("a set takes --seed, --count and --out-dir and no file names");
        const std::string d = o.outDir + "/";
        std::string index = "[\n";
        for (int k = 0; k < o.count; ++k) {
            unsigned seed = o.seed + unsigned(k);
            char stem[32];
            std::snprintf(stem, sizeof stem, "%04u", seed);
            std::string rec;
            int rc = RenderOne(o, seed, d + "photo_" + stem + ".jpg", d + "photo_" + stem + ".json",
                               d + "flat_" + stem + ".png", d + "words_" + stem + ".json", &rec);
            if (rc != 0) return rc;
            // labels.json: the records of the set, for the measuring programs
            index += rec + (k + 1 < o.count ? ",\n" : "\n");
        }
        if (!WriteText(d + "labels.json", index + "]\n")) {
            std::fprintf(stderr, "make_sample_photo: cannot write %slabels.json\n", d.c_str());
            return 4;
        }
        return 0;
    }
    if (positional.size() != 2) return Usage("expected OUT.jpg and OUT.json");
    return RenderOne(o, o.seed, positional[0], positional[1], o.flat, o.words);
}

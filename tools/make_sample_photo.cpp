// Renders the bundled sample photo: a printed page lying in perspective on a
// wooden desk, with uneven light, a soft shadow, lens softness and sensor
// noise.  Deterministic; writes the photo and the page's true corners.
//
//   make_sample_photo OUT.jpg OUT.json
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

cv::Mat RenderPage(int w, int h) {
    cv::Mat page(h, w, CV_8UC3, cv::Scalar(246, 245, 240));
    cv::RNG rng(7);
    const cv::Scalar ink(40, 40, 48);
    cv::putText(page, "Quarterly Report", cv::Point(70, 120), cv::FONT_HERSHEY_DUPLEX, 2.0,
                cv::Scalar(30, 60, 140), 3, cv::LINE_AA);
    cv::line(page, cv::Point(70, 145), cv::Point(w - 70, 145), cv::Scalar(30, 60, 140), 3);
    int y = 200;
    const char* words[] = {"revenue", "growth", "the", "of", "and", "market", "quarter",
                           "results", "customers", "product", "team", "new", "in", "to"};
    for (int line = 0; line < 26; ++line, y += 34) {
        if (line == 9) {
            // a bar chart between the paragraphs
            cv::rectangle(page, cv::Point(90, y), cv::Point(w - 90, y + 260),
                          cv::Scalar(120, 120, 120), 2);
            for (int b = 0; b < 6; ++b) {
                int bh = 40 + (b * 37) % 190;
                cv::rectangle(page, cv::Point(130 + b * 105, y + 250 - bh),
                              cv::Point(190 + b * 105, y + 250),
                              b % 2 ? cv::Scalar(200, 120, 40) : cv::Scalar(50, 130, 200),
                              cv::FILLED);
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
            cv::putText(page, word, cv::Point(x, y), cv::FONT_HERSHEY_SIMPLEX, 0.75, ink, 2,
                        cv::LINE_AA);
            x += sz.width + 14;
        }
        if (y > h - 80) break;
    }
    return page;
}

cv::Mat RenderDesk(int w, int h) {
    cv::Mat desk(h, w, CV_32FC3);
    cv::RNG rng(11);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            float grain = 0.5f + 0.5f * std::sin(0.045f * x + 3.0f * std::sin(0.004f * y) +
                                                 0.6f * std::sin(0.013f * x + 0.02f * y));
            float ring = 0.5f + 0.5f * std::sin(0.21f * x + 1.5f * std::sin(0.01f * y));
            float v = 0.55f + 0.25f * grain + 0.08f * ring;
            desk.at<cv::Vec3f>(y, x) = cv::Vec3f(v * 150.f, v * 105.f, v * 70.f);  // RGB brown
        }
    }
    cv::Mat noise(h, w, CV_32FC3);
    rng.fill(noise, cv::RNG::NORMAL, 0, 6);
    desk += noise;
    return desk;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_sample_photo OUT.jpg OUT.json\n");
        return 2;
    }
    const int W = 1600, H = 1200;
    const int pw = 850, ph = 1100;
    cv::Mat pageRgb = RenderPage(pw, ph);
    cv::Mat desk = RenderDesk(W, H);

    // The page seen by a pinhole camera (focal length 0.85 x the long side,
    // principal point at the centre) tilted by 28 degrees, turned by 7 and
    // rolled by 4: the page plane z = 0 in page pixels maps through
    // K [r1 r2 t], so the corners are those a real phone camera would see.
    const double focal = 0.85 * W, tilt = -28 * CV_PI / 180, yaw = 7 * CV_PI / 180,
                 roll = 4 * CV_PI / 180;
    cv::Matx33d Rx(1, 0, 0, 0, std::cos(tilt), -std::sin(tilt), 0, std::sin(tilt), std::cos(tilt));
    cv::Matx33d Ry(std::cos(yaw), 0, std::sin(yaw), 0, 1, 0, -std::sin(yaw), 0, std::cos(yaw));
    cv::Matx33d Rz(std::cos(roll), -std::sin(roll), 0, std::sin(roll), std::cos(roll), 0, 0, 0, 1);
    cv::Matx33d R = Rz * Ry * Rx;
    cv::Matx33d K(focal, 0, W / 2.0, 0, focal, H / 2.0, 0, 0, 1);
    const double distance = 1.62 * ph;  // camera to page centre, in page pixels
    cv::Matx33d Rt(R(0, 0), R(0, 1), 0, R(1, 0), R(1, 1), 0, R(2, 0), R(2, 1), distance);
    cv::Matx33d centre(1, 0, -pw / 2.0, 0, 1, -ph / 2.0, 0, 0, 1);
    cv::Matx33d Hd = K * Rt * centre;
    cv::Mat Hm(Hd);
    std::vector<cv::Point2f> src = {{0, 0}, {float(pw), 0}, {float(pw), float(ph)}, {0, float(ph)}};
    std::vector<cv::Point2f> dst;
    cv::perspectiveTransform(src, dst, Hm);

    cv::Mat pageF;
    pageRgb.convertTo(pageF, CV_32FC3);
    cv::Mat warped, mask;
    cv::warpPerspective(pageF, warped, Hm, cv::Size(W, H), cv::INTER_AREA, cv::BORDER_CONSTANT);
    cv::Mat ones(ph, pw, CV_32F, cv::Scalar(1.0f));
    cv::warpPerspective(ones, mask, Hm, cv::Size(W, H), cv::INTER_LINEAR, cv::BORDER_CONSTANT);

    // Soft contact shadow around the page on the desk.
    cv::Mat shadow;
    cv::GaussianBlur(mask, shadow, cv::Size(0, 0), 14);
    cv::Mat shifted;
    cv::Mat T = (cv::Mat_<double>(2, 3) << 1, 0, 14, 0, 1, 18);
    cv::warpAffine(shadow, shifted, T, shadow.size());

    cv::Mat photo(H, W, CV_32FC3);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            float m = mask.at<float>(y, x);
            float s = 1.0f - 0.45f * shifted.at<float>(y, x) * (1.0f - m);
            cv::Vec3f d = desk.at<cv::Vec3f>(y, x) * s;
            cv::Vec3f p = warped.at<cv::Vec3f>(y, x);
            cv::Vec3f v = p * m + d * (1.0f - m);
            // light from the upper left, falling off to the lower right, warm cast
            float light = 1.08f - 0.32f * (0.6f * x / W + 0.4f * y / H);
            float dx = (x - W * 0.5f) / W, dy = (y - H * 0.5f) / H;
            float vignette = 1.0f - 0.35f * (dx * dx + dy * dy);
            float g = light * vignette;
            photo.at<cv::Vec3f>(y, x) = cv::Vec3f(v[0] * g * 1.02f, v[1] * g, v[2] * g * 0.93f);
        }
    }
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 0.9);
    cv::Mat noise(H, W, CV_32FC3);
    cv::RNG rng(5);
    rng.fill(noise, cv::RNG::NORMAL, 0, 2.5);
    photo += noise;

    cv::Mat out8, bgr;
    photo.convertTo(out8, CV_8UC3);
    cv::cvtColor(out8, bgr, cv::COLOR_RGB2BGR);
    if (!cv::imwrite(argv[1], bgr, {cv::IMWRITE_JPEG_QUALITY, 90})) {
        std::fprintf(stderr, "make_sample_photo: cannot write %s\n", argv[1]);
        return 4;
    }
    FILE* f = std::fopen(argv[2], "w");
    if (f == nullptr) {
        std::fprintf(stderr, "make_sample_photo: cannot write %s\n", argv[2]);
        return 4;
    }
    std::fprintf(f, "{\"file\": \"sample_photo.jpg\", \"width\": %d, \"height\": %d, \"corners\": [", W, H);
    for (int i = 0; i < 4; ++i)
        std::fprintf(f, "%s[%.2f, %.2f]", i ? ", " : "", dst[i].x, dst[i].y);
    std::fprintf(f, "]}\n");
    std::fclose(f);
    return 0;
}

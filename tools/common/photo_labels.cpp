/*
 * Loads photo labels from a JSON file and measures how well two quadrilaterals agree. The text is
 * parsed into a tree of Json nodes by a recursive reader, and the loader then picks known fields
 * out of each record, leaving defaults where a field is missing. The geometry stands apart from
 * this: polygons are flat lists of x, y pairs, and the overlap is found by clipping one quad with
 * the edges of the other and comparing areas.
 */
#include "common/photo_labels.h"

#include <sys/stat.h>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace orvatool {

namespace {

// A small JSON reader: enough for labels files (objects, arrays, strings,
// numbers, true / false / null).
struct Json {
    // Tells which member holds the value; Bool uses `number` as 1 or 0. The other members keep
    // their defaults, so reading `text` of a number gives an empty string rather than an error.
    enum Type { Null, Bool, Number, String, Array, Object } type = Null;
    double number = 0;
    std::string text;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
    // Null when the key is missing, or when the node is not an object and so has no fields.
    const Json* Get(const std::string& key) const {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
};

// Recursive descent over one string with a single cursor, pos_. A successful method leaves the
// cursor just behind what it read; after a failure the whole parse is given up, except for
// Literal, which may be tried and missed.
class JsonReader {
public:
    // Keeps a reference, so the string must outlive the reader.
    explicit JsonReader(const std::string& s) : s_(s) {}
    bool Parse(Json& out) {
        if (!Value(out)) return false;
        Skip();
        // Anything but white space after the value is an error: "[] x" fails.
        return pos_ == s_.size();
    }

private:
    void Skip() {
        while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    }
    bool Literal(const char* word) {
        const size_t n = std::char_traits<char>::length(word);
        // A mismatch leaves pos_ alone, so that Value can go on to the next possibility.
        if (s_.compare(pos_, n, word) != 0) return false;
        pos_ += n;
        return true;
    }
    // Called with pos_ inside the text, on what should be the opening quote.
    bool Str(std::string& out) {
        if (s_[pos_] != '"') return false;
        ++pos_;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            // Taking the escaped character here keeps a \" from ending the string; it comes out as
            // a plain quote through the default case.
            if (c == '\\' && pos_ < s_.size()) {
                const char e = s_[pos_++];
                switch (e) {
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'u':
                        // Non-ASCII escapes are kept as '?': file names are ASCII.
                        pos_ = std::min(s_.size(), pos_ + 4);
                        c = '?';
                        break;
                    default: c = e;
                }
            }
            out += c;
        }
        // The text ran out before the closing quote.
        if (pos_ >= s_.size()) return false;
        ++pos_;
        return true;
    }
    bool Value(Json& v) {
        Skip();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') {
            v.type = Json::Object;
            ++pos_;
            Skip();
            if (pos_ < s_.size() && s_[pos_] == '}') return ++pos_, true;
            // After a comma another key must follow, so {"a":1,} is refused.
            for (;;) {
                Skip();
                std::string key;
                if (pos_ >= s_.size() || !Str(key)) return false;
                Skip();
                if (pos_ >= s_.size() || s_[pos_] != ':') return false;
                ++pos_;
                // The value is parsed straight into the map entry that fields[key] creates.
                if (!Value(v.fields[key])) return false;
                Skip();
                if (pos_ >= s_.size()) return false;
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (s_[pos_] == '}') return ++pos_, true;
                return false;
            }
        }
        if (c == '[') {
            v.type = Json::Array;
            ++pos_;
            Skip();
            if (pos_ < s_.size() && s_[pos_] == ']') return ++pos_, true;
            for (;;) {
                // The element is added first and filled in place. Its reference stays good during
                // the recursion, because nested values grow their own vectors and not this one.
                v.items.emplace_back();
                if (!Value(v.items.back())) return false;
                Skip();
                if (pos_ >= s_.size()) return false;
                if (s_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                if (s_[pos_] == ']') return ++pos_, true;
                return false;
            }
        }
        if (c == '"') {
            v.type = Json::String;
            return Str(v.text);
        }
        if (Literal("true")) {
            v.type = Json::Bool;
            v.number = 1;
            return true;
        }
        if (Literal("false")) {
            v.type = Json::Bool;
            v.number = 0;
            return true;
        }
        if (Literal("null")) {
            v.type = Json::Null;
            return true;
        }
        const char* start = s_.c_str() + pos_;
        char* end = nullptr;
        v.number = std::strtod(start, &end);
        // strtod moved nowhere, so no number starts here; this is also how unknown words and the
        // bracket in [1,] are refused.
        if (end == start) return false;
        v.type = Json::Number;
        pos_ += static_cast<size_t>(end - start);
        return true;
    }
    const std::string& s_;
    size_t pos_ = 0;
};

// Signed area (shoelace).
double SignedArea(const std::vector<double>& xy) {
    double a = 0;
    const size_t n = xy.size() / 2;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = (i + 1) % n;
        a += xy[2 * i] * xy[2 * j + 1] - xy[2 * j] * xy[2 * i + 1];
    }
    return 0.5 * a;
}

}  // namespace

// Records are appended, so entries already in `labels` stay. Nothing is added unless the whole
// file parses; after that, items that are not objects and records without a file name are passed
// over silently.
bool LoadPhotoLabels(const std::string& path, std::vector<PhotoLabel>& labels, std::string& error) {
    std::string file = path;
    struct stat st;
    // A directory stands for the labels.json inside it.
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) file = path + "/labels.json";
    std::ifstream in(file);
    if (!in) {
        error = "cannot read '" + file + "'";
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    Json root;
    if (!JsonReader(text).Parse(root) || root.type != Json::Array) {
        error = "'" + file + "' is not a JSON array of records";
        return false;
    }
    for (const Json& r : root.items) {
        if (r.type != Json::Object) continue;
        PhotoLabel l;
        if (const Json* f = r.Get("file")) l.file = f->text;
        if (const Json* k = r.Get("kind")) l.kind = k->text;
        if (const Json* w = r.Get("width")) l.width = static_cast<int>(w->number);
        if (const Json* h = r.Get("height")) l.height = static_cast<int>(h->number);
        const Json* c = r.Get("corners");
        // Corners count only as exactly four pairs. One malformed point clears hasCorners, though
        // l.corners may then hold the points read before it, so test the flag first.
        if (c && c->type == Json::Array && c->items.size() == 4) {
            l.hasCorners = true;
            for (int k = 0; k < 4; ++k) {
                const Json& p = c->items[k];
                if (p.type != Json::Array || p.items.size() != 2) {
                    l.hasCorners = false;
                    break;
                }
                l.corners[2 * k] = p.items[0].number;
                l.corners[2 * k + 1] = p.items[1].number;
            }
        }
        // Flags are written as 1 / 0 (or true / false).
        if (const Json* w = r.Get("is_whiteboard")) l.isWhiteboard = w->number != 0 ? 1 : 0;
        if (const Json* m = r.Get("has_moire")) l.hasMoire = m->number != 0 ? 1 : 0;
        if (!l.file.empty()) labels.push_back(l);
    }
    return true;
}

// `flag` selects which member to test, such as &PhotoLabel::hasMoire. The loader stores only 1 or
// 0, so a record is left out when the member still has a negative initial value. A failed load
// prints its message and gives an empty list.
std::vector<PhotoLabel> LoadFlaggedLabels(const std::string& path, int PhotoLabel::*flag) {
    std::vector<PhotoLabel> all, flagged;
    std::string error;
    if (!LoadPhotoLabels(path, all, error)) std::fprintf(stderr, "%s\n", error.c_str());
    for (const PhotoLabel& l : all)
        if (l.*flag >= 0) flagged.push_back(l);
    return flagged;
}

double PolygonArea(const std::vector<double>& xy) { return std::fabs(SignedArea(xy)); }

// Area of the intersection over area of the union, 0 to 1. Both arguments point to 8 doubles,
// corners in order around the shape, in either direction; the second must be convex for the
// clipping to hold. Squares of side 2 shifted by 1 share 2 of 4 + 4 - 2 = 6, giving 1/3.
double QuadJaccard(const double* quad, const double* convexQuad) {
    std::vector<double> subject(quad, quad + 8);
    std::vector<double> clip(convexQuad, convexQuad + 8);
    const double areaA = PolygonArea(subject);
    const double areaB = PolygonArea(clip);
    // Sutherland-Hodgman clipping of the subject by each edge of the convex
    // clip polygon, taken counter-clockwise in the usual y-up sense of the
    // shoelace sign.
    if (SignedArea(clip) < 0) {
        // Swapping corner 0 with 3 and 1 with 2 reverses the direction, so that the inside lies on
        // the positive side of every edge.
        for (int k = 0; k < 2; ++k) {
            std::swap(clip[2 * k], clip[2 * (3 - k)]);
            std::swap(clip[2 * k + 1], clip[2 * (3 - k) + 1]);
        }
    }
    std::vector<double> poly = subject;
    // Each pass cuts away what lies outside one edge and hands the rest to the next; nothing left
    // means no overlap.
    for (int e = 0; e < 4 && !poly.empty(); ++e) {
        const double ax = clip[2 * e], ay = clip[2 * e + 1];
        const double bx = clip[2 * ((e + 1) % 4)], by = clip[2 * ((e + 1) % 4) + 1];
        // Positive to the left of the line from a to b, zero on it, and growing in proportion to
        // the distance.
        auto side = [&](double x, double y) { return (bx - ax) * (y - ay) - (by - ay) * (x - ax); };
        std::vector<double> next;
        const size_t n = poly.size() / 2;
        for (size_t i = 0; i < n; ++i) {
            const double px = poly[2 * i], py = poly[2 * i + 1];
            const double qx = poly[2 * ((i + 1) % n)], qy = poly[2 * ((i + 1) % n) + 1];
            const double sp = side(px, py), sq = side(qx, qy);
            if (sp >= 0) {
                next.push_back(px);
                next.push_back(py);
            }
            // The edge from p to q crosses the line, so the crossing point is added. One of the
            // two values is negative and the other is not, so sp - sq cannot be zero. With sp = -2
            // and sq = 2, t is 0.5, the middle of the edge.
            if ((sp >= 0) != (sq >= 0)) {
                const double t = sp / (sp - sq);
                next.push_back(px + t * (qx - px));
                next.push_back(py + t * (qy - py));
            }
        }
        poly.swap(next);
    }
    // Fewer than three points, or six numbers, enclose no area.
    const double inter = poly.size() >= 6 ? PolygonArea(poly) : 0.0;
    const double uni = areaA + areaB - inter;
    // Two quads without area have an empty union and score 0 instead of dividing by zero.
    return uni > 0 ? inter / uni : 0.0;
}

}  // namespace orvatool

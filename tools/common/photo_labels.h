// Ground truth of labelled test photos (labels.json: one record per photo
// with "file", "kind", "width", "height" and, for documents, "corners") and
// the overlap measure of a found quadrilateral against a true one.
#ifndef ORVA_PHOTO_LABELS_H
#define ORVA_PHOTO_LABELS_H

#include <string>
#include <vector>

namespace orvatool {

struct PhotoLabel {
    std::string file;
    std::string kind;
    int width = 0;
    int height = 0;
    bool hasCorners = false;
    double corners[8] = {};  // x0, y0, ..., x3, y3
    int isWhiteboard = -1;   // "is_whiteboard": 1 / 0, -1 when absent
    int hasMoire = -1;       // "has_moire": 1 / 0, -1 when absent
};

// Reads DIR/labels.json (or the file itself when `path` names one).
bool LoadPhotoLabels(const std::string& path, std::vector<PhotoLabel>& labels, std::string& error);

// Reads the labels of `path` (as LoadPhotoLabels) and keeps the records that
// carry the given flag (&PhotoLabel::isWhiteboard, &PhotoLabel::hasMoire);
// a read error is printed and gives no records.
std::vector<PhotoLabel> LoadFlaggedLabels(const std::string& path, int PhotoLabel::*flag);

// Area of a simple polygon given as x0, y0, x1, y1, ... (absolute value).
double PolygonArea(const std::vector<double>& xy);
// Intersection over union of two quadrilaterals (x0, y0, ..., x3, y3).  The
// second one must be convex; the first may be any simple quadrilateral.
double QuadJaccard(const double* quad, const double* convexQuad);

}  // namespace orvatool

#endif  // ORVA_PHOTO_LABELS_H

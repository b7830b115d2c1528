// A pixel position: the corners of regions and quadrilaterals.
#ifndef ORVA_POINT_H
#define ORVA_POINT_H

#include <stdint.h>

namespace ORVA {

struct Point {
    int32_t x;
    int32_t y;
};

}  // namespace ORVA

#endif  // ORVA_POINT_H

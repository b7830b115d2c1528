/*
 * Runs a table of codes through StatusName and checks that each status gives its own identifier as
 * text, while values that are no status give UNKNOWN_STATUS.
 */
#include <gtest/gtest.h>

#include <string>

#include "orva/image_correction.h"

namespace ORVA {
namespace {

TEST(StatusName, NamesEveryStatusAndOnlyThose) {
    const struct {
        Status status;
        const char* name;
    } cases[] = {
        {SUCCESS, "SUCCESS"},
        {ERROR_INVALID_PARAM, "ERROR_INVALID_PARAM"},
        {ERROR_NO_MEMORY, "ERROR_NO_MEMORY"},
        {ERROR_UNSUPPORTED, "ERROR_UNSUPPORTED"},
        {ERROR_PROCESSING_FAILED, "ERROR_PROCESSING_FAILED"},
        {ERROR_INIT_FAILED, "ERROR_INIT_FAILED"},
        // Neighbours of the codes and the internal "failed" value are no status.
        {5u, "UNKNOWN_STATUS"},
        {0xF0000003u, "UNKNOWN_STATUS"},
        {0xF0400002u, "UNKNOWN_STATUS"},
        {0xFFFFFFFFu, "UNKNOWN_STATUS"},
    };
    // Building a std::string makes the comparison look at the characters, not at the addresses of
    // two C strings.
    for (const auto& c : cases) EXPECT_EQ(std::string(StatusName(c.status)), c.name) << c.status;
}

}  // namespace
}  // namespace ORVA

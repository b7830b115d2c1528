// The operations' boundary: what becomes of each kind of exception, and the
// failure rule for the outputs.  (The allocation-failure sweep in
// tests/alloc_failure checks the real operations point by point.)
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

#include "api/operation_boundary.h"

namespace ORVA {
namespace {

TEST(OperationBoundary, ExceptionsBecomeStatusesAndRunTheFailureRule) {
    struct Case {
        const char* what;
        std::function<Status()> body;
        Status expected;
        bool failureRuleRuns;
    };
    const Case cases[] = {
        {"status passes through", [] { return ERROR_UNSUPPORTED; }, ERROR_UNSUPPORTED, false},
        {"bad_alloc", []() -> Status { throw std::bad_alloc(); }, ERROR_NO_MEMORY, true},
        {"container past max_size",
         []() -> Status {
             std::vector<double> v;
             v.reserve(v.max_size() + 1);
             return SUCCESS;
         },
         ERROR_NO_MEMORY, true},
        {"anything else", []() -> Status { throw 7; }, ERROR_PROCESSING_FAILED, true},
    };
    for (const Case& c : cases) {
        bool ran = false;
        EXPECT_EQ(AtOperationBoundary(c.body, [&] { ran = true; }), c.expected) << c.what;
        EXPECT_EQ(ran, c.failureRuleRuns) << c.what;
    }
    // A failure rule that throws itself is contained as well.
    EXPECT_EQ(AtOperationBoundary([]() -> Status { throw std::bad_alloc(); },
                                  [] { throw std::bad_alloc(); }),
              ERROR_NO_MEMORY);
}

}  // namespace
}  // namespace ORVA

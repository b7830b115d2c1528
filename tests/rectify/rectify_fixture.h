// Shared set-up of the rectification tests: an image-correction object with a
// detector state and, on request, a debug logger writing into a temporary
// directory.
#ifndef ORVA_TESTS_RECTIFY_FIXTURE_H
#define ORVA_TESTS_RECTIFY_FIXTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "api/image_correction_cpu.h"
#include "api/object_internals.h"
#include "image/runtime_logger.h"
#include "support/corrector.h"

namespace rectify_test {

inline std::string TempDir() {
    const char* dir = getenv("ORVA_TEST_TMPDIR");
    return dir != nullptr && *dir != '\0' ? dir : "/tmp";
}

class RectifyTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(corrector.status(), ORVA::SUCCESS); }

    // Switches the debug log on, into fresh files of the temporary directory.
    void EnableLog() {
        const std::string base = TempDir() + "/rectify_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        imagePath = base + ".image";
        logPath = base + ".log";
        remove(imagePath.c_str());
        remove(logPath.c_str());
        auto logger = std::make_unique<ORVA::RuntimeLogger>(imagePath, logPath);
        logger->enabled = true;
        ORVA::ObjectInternals::ReplaceLogger(ic, std::move(logger));
    }

    std::string LogText() const {
        std::ifstream in(logPath);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool LogExists() const { return access(logPath.c_str(), F_OK) == 0; }

    orva_test::Corrector corrector;
    ORVA::ImageCorrection& ic = *corrector;
    std::string imagePath, logPath;
};

}  // namespace rectify_test

#endif  // ORVA_TESTS_RECTIFY_FIXTURE_H

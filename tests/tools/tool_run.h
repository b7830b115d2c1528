// Running orva-scan from the tests: a scratch folder per test, the exit code
// with stdout and stderr, files read back, and small pictures as fixtures.
#ifndef ORVA_TESTS_TOOL_RUN_H
#define ORVA_TESTS_TOOL_RUN_H

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/toolkit.h"

namespace tooltest {

inline const std::string kTool = ORVA_SCAN_PATH;
inline const std::string kExamples = ORVA_EXAMPLES_DIR;
inline const std::string kSample = kExamples + "/sample_photo.jpg";

inline std::string TempDir(const std::string& name) {
    const char* base = std::getenv("ORVA_TEST_TMPDIR");
    std::string dir = std::string(base ? base : "/tmp") + "/" + name;
    std::system(
        ("chmod -R u+w '" + dir + "' 2>/dev/null; rm -rf '" + dir + "' && mkdir -p '" + dir + "'")
            .c_str());
    return dir;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct ShellRun {
    int code;
    std::string out;
};

// Runs a shell command line (with whatever redirections it names): its exit
// code and what it wrote to stdout.
inline ShellRun Shell(const std::string& cmd) {
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    const int status = pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

struct ToolRun {
    int code;
    std::string out;
    std::string err;
};

// Runs `orva-scan ARGS` through the shell (ARGS quoted by the caller).
inline ToolRun Exec(const std::string& args) {
    char errPath[] = "/tmp/orva-scan-stderr-XXXXXX";
    const int fd = mkstemp(errPath);
    if (fd >= 0) close(fd);
    const ShellRun run = Shell("'" + kTool + "' " + args + " 2>'" + errPath + "'");
    ToolRun r{run.code, run.out, ReadAll(errPath)};
    std::remove(errPath);
    return r;
}

inline bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

// Names in a folder, hidden ones included.
inline std::vector<std::string> FolderEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
                names.push_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string Quote(const std::string& s) { return "'" + s + "'"; }

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text of "key":VALUE in a JSON line (a string without its quotes, or
// the raw number / literal); empty when absent.  A field that follows
// another (,"key":) is preferred to the first field of a nested object.
inline std::string JsonField(const std::string& json, const std::string& key) {
    std::string tag = ",\"" + key + "\":";
    size_t pos = json.find(tag);
    if (pos == std::string::npos) pos = json.find(tag = "{\"" + key + "\":");
    if (pos == std::string::npos) return "";
    pos += tag.size();
    if (json[pos] == '"') {
        const size_t end = json.find('"', pos + 1);
        return json.substr(pos + 1, end - pos - 1);
    }
    const size_t end = json.find_first_of(",}]", pos);
    return json.substr(pos, end - pos);
}

// Writes a picture of a flat colour (no page outline to find).
inline void WriteFlatPicture(const std::string& path, int w, int h) {
    std::string error;
    orvatool::SaveRgb(path, cv::Mat(h, w, CV_8UC3, cv::Scalar(128, 128, 128)), error);
}

inline void CopyFile(const std::string& from, const std::string& to) {
    std::ofstream(to, std::ios::binary) << ReadAll(from);
}

}  // namespace tooltest

#endif  // ORVA_TESTS_TOOL_RUN_H

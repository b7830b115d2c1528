// Allocation-failure sweep: one call of each public operation on a 320 x 240
// frame, repeated with the 1st, 2nd, ... N-th allocation of the call failing
// (N = every allocation the call makes), on a fresh object (cold) and on one
// that has made the same call once (warm).  Each point runs in a child
// process, so that an abort or a hang ends that point only.  Every point must
// end in a status the operation documents for exhausted memory, with the
// outputs its failure rules allow, no exception leaving the call (except from
// the factories and Init, which report exhaustion by the standard exception),
// no hang, and no block left allocated once the object and the context are
// deleted (except what the toolkit's transform set-up loses, see
// kTransformSetUpLoss).
//
// ORVA_SWEEP_STRIDE=K tests every K-th point only (the emulated 32-bit ARM
// run uses it); the default tests all of them.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "alloc_hook.h"
#include "orva/image_correction.h"
#include "support/test_image.h"

namespace {

using namespace ORVA;
using orva_test::TestImage;

constexpr int kWidth = 320, kHeight = 240;
// A point that has not finished after this long is a hang (a call takes
// well under a second).
constexpr int kHangSeconds = 20;
constexpr int kParallel = 4;
// The toolkit's discrete Fourier transform loses the blocks it has taken for
// a transform's set-up when a later one of them cannot be allocated (a fault
// of the toolkit, documented in the README): tolerated at such points, up to
// this many blocks.
constexpr int64_t kTransformSetUpLoss = 16;

// A light page with a dark band on a darker desk (drawn at twice the size of
// the frame and sampled).
orva_test::Rgb PagePixel(int fx, int fy) {
    const int x = 2 * fx, y = 2 * fy;
    const bool page = x > 120 + y / 10 && x < 520 - y / 12 && y > 70 && y < 410;
    if (!page)
        return {uint8_t(90 + (x * 13 + y * 7) % 30), uint8_t(60 + (x * 5 + y * 11) % 25),
                uint8_t(40 + (x + y) % 20)};
    const bool ink = y > 200 && y < 215 && x > 200 && x < 420;
    const uint8_t v = ink ? 60 : 230;
    return {v, v, uint8_t(v - 10)};
}

// Inputs prepared once in the parent and inherited by every child.
struct Inputs {
    TestImage frame{FORMAT_NV21, kWidth, kHeight};
    RegionCandidate page{};
    Inputs() {
        orva_test::Paint(frame, PagePixel);
        const int32_t c[8] = {65, 39, 256, 38, 242, 202, 80, 204};
        memcpy(page.corners, c, sizeof c);
    }
};
const Inputs& TheInputs() {
    static const Inputs inputs;
    return inputs;
}

enum class Result { kReturned, kThrewBadAlloc, kThrewOther };

// What a child reports through its pipe.
struct Outcome {
    Status status = 0;
    Result result = Result::kReturned;
    bool outputsOk = true;
    bool fired = false;
    bool inTransformSetUp = false;  // the refused allocation was the toolkit's transform set-up
    uint64_t allocations = 0;
    int64_t liveAfter = 0;  // blocks gained over the run, once everything was deleted
    char note[96] = {};
};

void Note(Outcome& o, const char* text) {
    o.outputsOk = false;
    snprintf(o.note, sizeof o.note, "%s", text);
}

constexpr uint8_t kSentinel = 0xA5;

// One operation: `prepare` builds its outputs (sentinel-filled) before the
// failure is armed, `call` makes the call, `check` tests the outputs against
// the status returned.
struct Operation {
    const char* name;
    std::vector<Status> allowed;
    bool mayThrow;  // the factories and Init
    std::function<Status(ImageCorrection*&, Context*)> call;
    std::function<void(Outcome&, Status)> check;
};

// Outputs shared by the operations (reset before each call).
struct Outputs {
    uint16_t numCandidates;
    RegionCandidate candidates[8];
    Rect dims;
    uint8_t isMoire;
    RegionCandidate moireRegion;
    TestImage rectified{FORMAT_NV21, 192, 168, 0, 0, kSentinel};
    TestImage enhanced{FORMAT_NV21, kWidth, kHeight, 0, 0, kSentinel};
    void Reset() {
        numCandidates = 0xA5A5;
        memset(candidates, kSentinel, sizeof candidates);
        memset(&dims, kSentinel, sizeof dims);
        isMoire = kSentinel;
        memset(&moireRegion, kSentinel, sizeof moireRegion);
        std::fill(rectified.block.begin(), rectified.block.end(), kSentinel);
        std::fill(enhanced.block.begin(), enhanced.block.end(), kSentinel);
    }
};
Outputs& TheOutputs() {
    static Outputs outputs;
    return outputs;
}

bool AllSentinel(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    return std::all_of(b, b + n, [](uint8_t v) { return v == kSentinel; });
}
bool AllSentinel(const TestImage& t) { return AllSentinel(t.block.data(), t.block.size()); }

Operation Enhance(const char* name, int32_t mode) {
    return {name,
            {SUCCESS, ERROR_NO_MEMORY},
            false,
            [mode](ImageCorrection*& ic, Context*) {
                Image in = TheInputs().frame.img;
                return ic->EnhanceImage(&in, 0, 0, mode, &TheOutputs().enhanced.img);
            },
            [](Outcome& o, Status s) {
                const TestImage& out = TheOutputs().enhanced;
                const bool copy = out.block == TheInputs().frame.block;
                // Exhaustion before anything was written leaves the output
                // untouched; later, the output holds the unenhanced input.
                if (s == ERROR_NO_MEMORY && !AllSentinel(out) && !copy)
                    Note(o, "ERROR_NO_MEMORY with a partly written output");
                if (s == SUCCESS && AllSentinel(out)) Note(o, "SUCCESS without an output");
            }};
}

std::vector<Operation> Operations() {
    std::vector<Operation> ops;
    ops.push_back({"GetRegionCandidates",
                   {SUCCESS, ERROR_NO_MEMORY},
                   false,
                   [](ImageCorrection*& ic, Context*) {
                       Image in = TheInputs().frame.img;
                       Outputs& out = TheOutputs();
                       return ic->GetRegionCandidates(&in, Rect{0, 0, kWidth, kHeight}, 0, 8,
                                                      &out.numCandidates, out.candidates);
                   },
                   [](Outcome& o, Status s) {
                       const Outputs& out = TheOutputs();
                       if (s != SUCCESS) {
                           if (out.numCandidates != 0xA5A5 ||
                               !AllSentinel(out.candidates, sizeof out.candidates))
                               Note(o, "outputs written by a failed call");
                       } else if (out.numCandidates > 8) {
                           Note(o, "more candidates than asked for");
                       }
                   }});
    ops.push_back({"GetRecitifiedImageDims",
                   {SUCCESS, ERROR_NO_MEMORY},
                   false,
                   [](ImageCorrection*& ic, Context*) {
                       Image in = TheInputs().frame.img;
                       RegionCandidate page = TheInputs().page;
                       return ic->GetRecitifiedImageDims(&in, 1, &page, 0, &TheOutputs().dims);
                   },
                   [](Outcome& o, Status s) {
                       const Rect& d = TheOutputs().dims;
                       if (s == SUCCESS && (d.nWidth <= 0 || d.nWidth % 8 != 0 || d.nHeight <= 0))
                           Note(o, "SUCCESS with an unusable size");
                   }});
    ops.push_back({"GetRectifiedImages",
                   {SUCCESS, ERROR_NO_MEMORY},
                   false,
                   [](ImageCorrection*& ic, Context*) {
                       Image in = TheInputs().frame.img;
                       RegionCandidate page = TheInputs().page;
                       return ic->GetRectifiedImages(&in, 1, &page, &TheOutputs().rectified.img);
                   },
                   [](Outcome& o, Status s) {
                       if (s == SUCCESS && AllSentinel(TheOutputs().rectified))
                           Note(o, "SUCCESS without an output");
                   }});
    ops.push_back(Enhance("EnhanceImage automatic", ENHANCE_MODE_AUTO));
    ops.push_back(Enhance("EnhanceImage colour", ENHANCE_MODE_COLOR_DOCUMENT));
    ops.push_back(Enhance("EnhanceImage whiteboard", ENHANCE_MODE_WHITEBOARD));
    ops.push_back(Enhance("EnhanceImage de-moire", ENHANCE_MODE_DEMOIRE));
    ops.push_back({"DetectMoirePattern",
                   {SUCCESS, ERROR_NO_MEMORY},
                   false,
                   [](ImageCorrection*& ic, Context*) {
                       Image in = TheInputs().frame.img;
                       Outputs& out = TheOutputs();
                       return ic->DetectMoirePattern(&in, &out.isMoire, &out.moireRegion);
                   },
                   [](Outcome& o, Status s) {
                       const uint8_t m = TheOutputs().isMoire;
                       if (s == SUCCESS && m != 0 && m != 1) Note(o, "SUCCESS without a flag");
                   }});
    ops.push_back({"Init",
                   {SUCCESS},
                   true,
                   [](ImageCorrection*& ic, Context*) { return ic->Init(); },
                   nullptr});
    ops.push_back({"ImageCorrection::newInstance",
                   {SUCCESS},
                   true,
                   [](ImageCorrection*& ic, Context* ctx) {
                       ImageCorrection::deleteInstance(ic);
                       ic = nullptr;
                       ic = ImageCorrection::newInstance(ctx, IMAGE_MODE_DEFAULT);
                       return ic != nullptr ? SUCCESS : ERROR_NO_MEMORY;
                   },
                   nullptr});
    ops.push_back({"Context::newInstance",
                   {SUCCESS},
                   true,
                   [](ImageCorrection*&, Context*) {
                       Context* other = Context::newInstance(OPERATION_MODE_DEFAULT);
                       Context::deleteInstance(other);
                       return SUCCESS;
                   },
                   nullptr});
    return ops;
}

uint64_t Stride() {
    const char* s = getenv("ORVA_SWEEP_STRIDE");
    const long v = s != nullptr ? atol(s) : 1;
    return v > 0 ? uint64_t(v) : 1;
}

// The object a sweep works on, set up once in the sweep's own process (see
// RunSweep) and inherited by every point.
struct Subject {
    Context* ctx = nullptr;
    ImageCorrection* ic = nullptr;
};

// Runs in a point's process: the call with allocation `failAt` failing, then
// the object and the context deleted.  The blocks gained are counted from
// the start of the point (the sweep's own process allocates as it goes).
Outcome RunPoint(const Operation& op, Subject subject, uint64_t failAt) {
    Outcome o;
    const int64_t live = alloc_hook::LiveBlocks();
    TheOutputs().Reset();
    alloc_hook::FailAt(failAt);
    try {
        o.status = op.call(subject.ic, subject.ctx);
    } catch (const std::bad_alloc&) {
        o.result = Result::kThrewBadAlloc;
    } catch (...) {
        o.result = Result::kThrewOther;
    }
    o.allocations = alloc_hook::Allocations();
    o.fired = alloc_hook::Fired();
    o.inTransformSetUp = o.fired && (alloc_hook::FiredWithin("DFT2D6create") ||
                                     alloc_hook::FiredWithin("DFT1D6create"));
    alloc_hook::FailAt(0);
    if (o.result == Result::kReturned && op.check) op.check(o, o.status);
    ImageCorrection::deleteInstance(subject.ic);
    Context::deleteInstance(subject.ctx);
    o.liveAfter = alloc_hook::LiveBlocks() - live;
    return o;
}

enum class End { kReported, kAborted, kHung };

struct Point {
    uint64_t failAt = 0;
    End end = End::kReported;
    int signal = 0;
    Outcome outcome;
};

struct Child {
    pid_t pid;
    int fd;
    uint64_t failAt;
    time_t started;
};

// Forks a process that runs `body` and writes the `size` bytes it returns.
template <class Body>
Child Spawn(uint64_t failAt, Body body) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        close(fds[0]);
        const std::vector<char> bytes = body();
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = write(fds[1], bytes.data() + done, bytes.size() - done);
            if (n <= 0) _exit(3);
            done += size_t(n);
        }
        _exit(0);
    }
    close(fds[1]);
    return Child{pid, fds[0], failAt, time(nullptr)};
}

// Reads a child's bytes until it closes its end (or the time limit passes,
// when it is killed), then reaps it.  False unless it exited normally.
bool Collect(const Child& c, int limitSeconds, std::vector<char>& bytes, Point& p) {
    char buf[1 << 14];
    bool timedOut = false;
    for (;;) {
        const long left = long(c.started) + limitSeconds - long(time(nullptr));
        if (left <= 0) {
            timedOut = true;
            break;
        }
        pollfd pfd{c.fd, POLLIN, 0};
        const int r = poll(&pfd, 1, int(left * 1000));
        if (r < 0 && errno == EINTR) continue;
        if (r == 0) continue;  // re-check the limit
        const ssize_t n = read(c.fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(c.fd);
    int st = 0;
    if (timedOut) kill(c.pid, SIGKILL);
    waitpid(c.pid, &st, 0);
    if (timedOut) {
        p.end = End::kHung;
        return false;
    }
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        p.end = End::kAborted;
        p.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
        return false;
    }
    return true;
}

Child StartPoint(const Operation& op, Subject subject, uint64_t failAt) {
    return Spawn(failAt, [&] {
        const Outcome o = RunPoint(op, subject, failAt);
        const char* b = reinterpret_cast<const char*>(&o);
        return std::vector<char>(b, b + sizeof o);
    });
}

Point FinishPoint(const Child& c) {
    Point p;
    p.failAt = c.failAt;
    std::vector<char> bytes;
    if (Collect(c, kHangSeconds, bytes, p)) {
        if (bytes.size() == sizeof p.outcome)
            memcpy(&p.outcome, bytes.data(), sizeof p.outcome);
        else
            p.end = End::kAborted;
    }
    return p;
}

// Runs in the sweep's own process: builds the object (and makes the call once
// unarmed when warm), then point 0 (nothing fails: the number of allocations
// and the blocks a normal call leaves) and points 1 ... N, kParallel at a time.
std::vector<Point> RunSweep(const Operation& op, bool warm) {
    Subject subject;
    subject.ctx = Context::newInstance(OPERATION_MODE_DEFAULT);
    subject.ic = ImageCorrection::newInstance(subject.ctx, IMAGE_MODE_DEFAULT);
    subject.ic->Init();
    if (warm) op.call(subject.ic, subject.ctx);
    std::vector<Point> points;
    points.push_back(FinishPoint(StartPoint(op, subject, 0)));
    const uint64_t count = points[0].outcome.allocations;
    const uint64_t stride = Stride();
    std::vector<Child> running;
    uint64_t next = 1;
    while (next <= count || !running.empty()) {
        while (next <= count && running.size() < size_t(kParallel)) {
            running.push_back(StartPoint(op, subject, next));
            next += stride;
        }
        points.push_back(FinishPoint(running.front()));
        running.erase(running.begin());
    }
    return points;
}

// The sweep in a process of its own, so that the test program itself never
// makes a call (the cold sweeps see a process where nothing ran before).
bool SweepInOwnProcess(const Operation& op, bool warm, std::vector<Point>& points) {
    const Child c = Spawn(0, [&] {
        const std::vector<Point> result = RunSweep(op, warm);
        const char* b = reinterpret_cast<const char*>(result.data());
        return std::vector<char>(b, b + result.size() * sizeof(Point));
    });
    std::vector<char> bytes;
    Point p;
    if (!Collect(c, 3600, bytes, p) || bytes.size() % sizeof(Point) != 0) return false;
    points.resize(bytes.size() / sizeof(Point));
    memcpy(points.data(), bytes.data(), bytes.size());
    return !points.empty();
}

struct Param {
    size_t op;
    bool warm;
};
void PrintTo(const Param& p, std::ostream* os) { *os << p.op << (p.warm ? " warm" : " cold"); }

std::string ParamName(const ::testing::TestParamInfo<Param>& info) {
    std::string name = Operations()[info.param.op].name;
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + (info.param.warm ? "_warm" : "_cold");
}

class AllocationFailure : public ::testing::TestWithParam<Param> {};

TEST_P(AllocationFailure, EveryPointEndsInADocumentedStatus) {
    const Operation op = Operations()[GetParam().op];
    const bool warm = GetParam().warm;
    TheInputs();
    TheOutputs();
    // The first exception of a process makes the runtime allocate for good
    // (exception handling's own tables): done here, before any child.
    try {
        throw std::bad_alloc();
    } catch (const std::bad_alloc&) {}

    std::vector<Point> all;
    ASSERT_TRUE(SweepInOwnProcess(op, warm, all)) << "the sweep itself did not finish";
    const Point& reference = all[0];
    ASSERT_EQ(reference.end, End::kReported);
    ASSERT_EQ(reference.outcome.result, Result::kReturned);
    ASSERT_EQ(reference.outcome.status, SUCCESS) << reference.outcome.note;
    ASSERT_TRUE(reference.outcome.outputsOk) << reference.outcome.note;
    const uint64_t points = reference.outcome.allocations;
    const int64_t baseline = reference.outcome.liveAfter;
    const std::vector<Point> sweep(all.begin() + 1, all.end());

    // Points by what became of them, in order.
    std::map<std::string, std::vector<uint64_t>> tally;
    int failures = 0;
    for (const Point& p : sweep) {
        const uint64_t at = p.failAt;
        std::string what;
        bool bad = false;
        const Outcome& o = p.outcome;
        if (p.end == End::kHung) {
            what = "hang";
            bad = true;
        } else if (p.end == End::kAborted) {
            what = "aborted (signal " + std::to_string(p.signal) + ")";
            bad = true;
        } else if (o.result == Result::kThrewOther) {
            what = "other exception";
            bad = true;
        } else if (o.result == Result::kThrewBadAlloc) {
            what = "std::bad_alloc";
            bad = !op.mayThrow;
        } else {
            what = ORVA::StatusName(o.status);
            bad = std::find(op.allowed.begin(), op.allowed.end(), o.status) == op.allowed.end();
            if (!o.outputsOk) {
                what += std::string(" (") + o.note + ")";
                bad = true;
            }
        }
        if (p.end == End::kReported && o.liveAfter > baseline) {
            const int64_t lost = o.liveAfter - baseline;
            if (o.inTransformSetUp && lost <= kTransformSetUpLoss) {
                what += ", blocks lost in the toolkit's transform set-up";
            } else {
                what += ", " + std::to_string(lost) + " blocks leaked";
                bad = true;
            }
        }
        if (bad) {
            what = "FAULT " + what;
            ++failures;
        }
        tally[what].push_back(at);
    }
    printf("%s %s: %zu of %llu failure points\n", op.name, warm ? "warm" : "cold", sweep.size(),
           static_cast<unsigned long long>(points));
    for (const auto& [what, ats] : tally) {
        std::string list;
        for (size_t i = 0; i < ats.size() && i < 12; ++i) list += " " + std::to_string(ats[i]);
        if (ats.size() > 12) list += " ...";
        printf("  %6zu  %s  (at%s)\n", ats.size(), what.c_str(), list.c_str());
    }
    EXPECT_EQ(failures, 0);
}

std::vector<Param> AllParams() {
    std::vector<Param> params;
    for (size_t i = 0; i < Operations().size(); ++i)
        for (bool warm : {false, true}) params.push_back({i, warm});
    return params;
}

INSTANTIATE_TEST_SUITE_P(Sweep, AllocationFailure, ::testing::ValuesIn(AllParams()), ParamName);

}  // namespace

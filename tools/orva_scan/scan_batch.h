// Batch scan: many photos into one output folder with a pool of workers.
#ifndef ORVA_SCAN_BATCH_H
#define ORVA_SCAN_BATCH_H

#include <string>
#include <vector>

#include "orva_scan/scan_page.h"

namespace orvascan {

// Photos named on the command line: files as given, folders expanded to their
// image files (sorted by name, hidden files left out).
std::vector<std::string> CollectInputs(const std::vector<std::string>& args);

// Scans `files` into the folder `output` (pages, optional overlays,
// summary.jsonl with one line per photo in input order) or, with opt.pdf, into
// the PDF `output` (one page per scanned photo in input order, the summary in
// OUT.summary.jsonl beside it), and returns the exit code.
int RunBatch(const std::vector<std::string>& files, const std::vector<std::string>& inputs,
             const std::string& output, const ScanOptions& opt);

}  // namespace orvascan

#endif  // ORVA_SCAN_BATCH_H

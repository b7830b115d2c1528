#!/usr/bin/python3
"""Trains the outline scorer of the robust detection mode (GetRegionCandidates mode 1).

    /usr/bin/python3 scripts/train_scorer.py [--build build] [--work /tmp/orva-scorer]

1. Makes its own document photos with the synthetic photo generator (synth.py, seeds below,
   1920x1080 and 1280x960 frames); sets already in --work are reused.
2. Runs the build's dump_hypotheses on every set: every quadrilateral hypothesis of the
   robust detection with its outline features and its Jaccard index against the true page.
3. Trains gradient-boosted regression trees on the training sets to rank the hypothesis
   closest to the truth first (target: Jaccard index to the fifth power).
4. Reports, per set, the mean Jaccard index of the hypothesis each ranking puts first (the
   linear model, the learned one, the best possible) and writes the model as C++ source
   (src/detect/quad/learned_scorer_model.cpp), with this script's version, the seeds and a
   few check vectors whose scores the library must reproduce exactly.

Needs python3-sklearn, python3-numpy, python3-pandas and the generator's own packages.
"""
import argparse
import json
import os
import subprocess
import sys

import numpy as np
import pandas as pd
from sklearn.ensemble import HistGradientBoostingRegressor

VERSION = "2"
TRAIN_SETS = [("train-1611", 1611, 200), ("train-1644", 1644, 300), ("train-1655", 1655, 300)]
HELD_OUT_SETS = [("heldout-1622", 1622, 80), ("heldout-1633", 1633, 80)]
SYNTH_CONFIG = {"=sizes": [[1920, 1080, 0.5], [1280, 960, 0.5]]}
MODEL = dict(max_iter=300, max_depth=6, max_leaf_nodes=31, learning_rate=0.05,
             early_stopping=False, random_state=0)
TARGET_POWER = 5
CHECK_VECTORS = 16

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def find_synth(given):
    for p in [given, os.path.join(REPO, "..", "shared", "tools", "synth.py"),
              "/work/shared/tools/synth.py"]:
        if p and os.path.isfile(p):
            return os.path.abspath(p)
    sys.exit("train_scorer: synth.py not found (give --synth)")


def make_set(synth, work, name, seed, count, jobs):
    out = os.path.join(work, name)
    gen = os.path.join(out, "generation.json")
    if os.path.isfile(gen) and os.path.isfile(os.path.join(out, "labels.json")):
        with open(gen) as f:
            g = json.load(f)
        if g.get("seed") == seed and g.get("counts", {}).get("doc") == count:
            return out
    config = os.path.join(work, "synth_config.json")
    with open(config, "w") as f:
        json.dump(SYNTH_CONFIG, f)
    print(f"generating {name}: {count} documents, seed {seed}", flush=True)
    subprocess.run(["/usr/bin/python3", synth, "--out", out, "--seed", str(seed), "--doc",
                    str(count), "--whiteboard", "0", "--moire", "0", "--jobs", str(jobs),
                    "--config", config, "--no-contact"], check=True, stdout=subprocess.DEVNULL)
    return out


def dump(build, directory, csv):
    tool = os.path.join(build, "tools", "dump_hypotheses")
    subprocess.run([tool, directory, csv], check=True, stdout=subprocess.DEVNULL)
    d = pd.read_csv(csv)
    features = [c for c in d.columns if c[0] == "f" and c[1:].isdigit()]
    return d, features


def first_choice(d, score):
    """Mean Jaccard index of the hypothesis each photo's ranking puts first."""
    d = d.assign(_s=score)
    return d.groupby("file").apply(lambda x: x.jaccard.values[np.argmax(x._s.values)]).mean()


def float_below(t):
    """Largest float32 not above t: x <= t equals float(x) <= float_below(t) for floats x."""
    f = np.float32(t)
    if float(f) > t:
        f = np.nextafter(f, np.float32(-np.inf))
    return f


def export_trees(model):
    """Flattened nodes (feature, threshold, left, right, value) and tree roots.

    The trees come in pre-order (a node's left child follows it), which the
    compiled form relies on: it stores only the offset of the right child."""
    nodes, roots = [], []
    for predictors in model._predictors:
        tree = predictors[0].nodes
        base = len(nodes)
        roots.append(base)
        for k, n in enumerate(tree):
            if n["is_leaf"]:
                nodes.append((-1, np.float32(0), 0, 0, np.float32(n["value"])))
            else:
                assert int(n["left"]) == k + 1 and 0 < int(n["right"]) - k < 65536
                nodes.append((int(n["feature_idx"]), float_below(float(n["num_threshold"])),
                              base + int(n["left"]), base + int(n["right"]), np.float32(0)))
    return nodes, roots, np.float32(model._baseline_prediction.ravel()[0])


def infer(nodes, roots, baseline, x):
    """The library's evaluation in float32: baseline, then each tree's leaf in order."""
    s = np.float32(baseline)
    for r in roots:
        i = r
        while nodes[i][0] >= 0:
            i = nodes[i][2] if np.float32(x[nodes[i][0]]) <= nodes[i][1] else nodes[i][3]
        s = np.float32(s + nodes[i][4])
    return s


def hex_float(v):
    return float(np.float32(v)).hex()


def write_source(path, nodes, roots, baseline, checks, summary):
    seeds = ", ".join(f"{n} (seed {s}, {c} documents)" for n, s, c in TRAIN_SETS)
    held = ", ".join(f"{n} (seed {s}, {c} documents)" for n, s, c in HELD_OUT_SETS)
    lines = [
        "// Generated by scripts/train_scorer.py version " + VERSION + "; do not edit.",
        "// Training photos: " + seeds + ".",
        "// Held-out photos: " + held + ".",
        "// Generator configuration: " + json.dumps(SYNTH_CONFIG) + ".",
        "// Model: " + json.dumps(MODEL) + ", target Jaccard index ^ " + str(TARGET_POWER) + ".",
    ]
    lines += ["// " + s for s in summary]
    lines += [
        '#include "detect/quad/learned_scorer.h"',
        "",
        "#include <stddef.h>",
        "",
        "namespace ORVA {",
        "",
        "namespace {",
        "",
        "// Eight bytes a node, the trees in pre-order: a split's left child is the",
        "// next node, its right child `right` nodes further on.",
        "struct TreeNode {",
        "    float value;      // split: go left when the feature is at most this; leaf: its value",
        "    int16_t feature;  // -1 for a leaf",
        "    uint16_t right;   // offset of the right child",
        "};",
        "",
        "const TreeNode kNodes[] = {",
    ]
    for i, (f, t, l, r, v) in enumerate(nodes):
        if f < 0:
            lines.append(f"    {{{hex_float(v)}f, -1, 0}},")
        else:
            lines.append(f"    {{{hex_float(t)}f, {f}, {r - i}}},")
    lines += ["};", "", "const int32_t kRoots[] = {"]
    for k in range(0, len(roots), 12):
        lines.append("    " + ", ".join(str(r) for r in roots[k:k + 12]) + ",")
    lines += ["};", "", f"const float kBaseline = {hex_float(baseline)}f;", "",
              "}  // namespace", "",
              f'const char* const kLearnedModelVersion = "train_scorer.py {VERSION}, seeds '
              + " ".join(str(s) for _, s, _ in TRAIN_SETS) + '";', "",
              "void LearnedScores(const float* features, int32_t count, float* scores) {",
              "    for (int32_t h = 0; h < count; ++h) scores[h] = kBaseline;",
              "    // One tree at a time over all hypotheses: its nodes stay in the cache.",
              "    for (int32_t root : kRoots) {",
              "        for (int32_t h = 0; h < count; ++h) {",
              "            const float* f = features + static_cast<size_t>(h) * kOutlineFeatureCount;",
              "            const TreeNode* n = kNodes + root;",
              "            while (n->feature >= 0) n += f[n->feature] <= n->value ? 1 : n->right;",
              "            scores[h] += n->value;",
              "        }",
              "    }",
              "}", "",
              "float LearnedScore(const float* features) {",
              "    float score;",
              "    LearnedScores(features, 1, &score);",
              "    return score;",
              "}", "",
              f"const int kLearnedCheckCount = {len(checks)};",
              "const LearnedCheck kLearnedChecks[] = {"]
    for x, s in checks:
        vals = ", ".join(hex_float(v) + "f" for v in x)
        lines.append(f"    {{{{{vals}}}, {hex_float(s)}f}},")
    lines += ["};", "", "}  // namespace ORVA", ""]
    with open(path, "w") as f:
        f.write("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--build", default=os.path.join(REPO, "build"))
    ap.add_argument("--work", default="/tmp/orva-scorer")
    ap.add_argument("--synth", default=None)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--out", default=os.path.join(REPO, "src", "detect", "quad",
                                                  "learned_scorer_model.cpp"))
    a = ap.parse_args()
    os.makedirs(a.work, exist_ok=True)
    synth = find_synth(a.synth)
    sets = {}
    for name, seed, count in TRAIN_SETS + HELD_OUT_SETS:
        directory = make_set(synth, a.work, name, seed, count, a.jobs)
        sets[name], features = dump(a.build, directory, os.path.join(a.work, name + ".csv"))
    train = pd.concat([sets[n] for n, _, _ in TRAIN_SETS], ignore_index=True)
    X = train[features].values.astype(np.float32)
    y = train.jaccard.values ** TARGET_POWER
    model = HistGradientBoostingRegressor(**MODEL).fit(X, y)
    nodes, roots, baseline = export_trees(model)

    summary = [f"{len(roots)} trees, {len(nodes)} nodes, {len(X)} training hypotheses.",
               "Mean Jaccard index of the first hypothesis (linear / learned / best possible):"]
    for name, _, _ in TRAIN_SETS + HELD_OUT_SETS:
        d = sets[name]
        learned = model.predict(d[features].values.astype(np.float32))
        summary.append(f"  {name}: {first_choice(d, d.f66.values):.4f} / "
                       f"{first_choice(d, learned):.4f} / "
                       f"{d.groupby('file').jaccard.max().mean():.4f}")
    for s in summary:
        print(s)

    # Check vectors from the held-out sets; their float32 scores must agree with
    # the model's own prediction up to the rounding of float sums.
    rng = np.random.RandomState(0)
    held = pd.concat([sets[n] for n, _, _ in HELD_OUT_SETS], ignore_index=True)
    pick = rng.choice(len(held), CHECK_VECTORS, replace=False)
    checks = []
    for i in pick:
        x = held[features].values[i].astype(np.float32)
        s = infer(nodes, roots, baseline, x)
        ref = model.predict(x.reshape(1, -1).astype(np.float64))[0]
        assert abs(float(s) - ref) < 1e-4, (s, ref)
        checks.append((x, s))
    write_source(a.out, nodes, roots, baseline, checks, summary)
    print("wrote", a.out)


if __name__ == "__main__":
    main()

"""The Dask batch on a local cluster of two worker processes (loopback only):
pages and summary lines as orva-scan's batch gives them, resume, and a worker
killed in the middle of the run."""
import json
import os
import shutil
import signal
import subprocess
import sys

import pytest

from conftest import SAMPLE_PHOTO, run_tool, write_photos

pytestmark = pytest.mark.cluster

distributed = pytest.importorskip("distributed")
import orva  # noqa: E402
from orva import batch  # noqa: E402

FLAT = {"orient": False}  # pages as flattened (orva-scan --orient off)


def normalised(record, outdir):
    """A summary record without what differs between two runs: timings and
    the output folder."""
    rec = json.loads(json.dumps(record))
    assert set(rec.pop("timing_ms")) >= {"decode", "detect", "dims", "rectify", "enhance",
                                         "orient", "encode"}
    if rec["page"]:
        assert rec["page"]["path"].startswith(outdir + "/")
        rec["page"]["path"] = os.path.basename(rec["page"]["path"])
    return rec


def read_summary(outdir):
    with open(os.path.join(outdir, "summary.jsonl")) as f:
        return [json.loads(line) for line in f]


def assert_same_as_tool(outdir, tool_dir):
    ours, theirs = read_summary(outdir), read_summary(tool_dir)
    assert [normalised(r, outdir) for r in ours] == [normalised(r, tool_dir) for r in theirs]
    pages = sorted(n for n in os.listdir(tool_dir) if n.endswith(".png"))
    assert pages == sorted(n for n in os.listdir(outdir) if n.endswith(".png"))
    for name in pages:
        with open(os.path.join(outdir, name), "rb") as a, \
                open(os.path.join(tool_dir, name), "rb") as b:
            assert a.read() == b.read(), name


@pytest.fixture(scope="module")
def photo_dir(tmp_path_factory):
    """Ten generated photos, one of them also as JPEG (the page names clash),
    the sample photo and a file that is no photo."""
    import orva
    folder = str(tmp_path_factory.mktemp("batch_in"))
    write_photos(folder, 10, width=800, height=600, first_seed=40)
    orva.write_page(os.path.join(folder, "photo_00.jpg"),
                    orva.read_frame(os.path.join(folder, "photo_00.png"), fmt="rgb"))
    shutil.copy(SAMPLE_PHOTO, os.path.join(folder, "sample_photo.jpg"))
    with open(os.path.join(folder, "not_a_photo.png"), "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + b"\0" * 64)
    return folder


@pytest.fixture(scope="module")
def tool_dir(photo_dir, tmp_path_factory):
    out = str(tmp_path_factory.mktemp("tool_out") / "pages")
    # Pages as flattened: the text engine takes seconds on these text-less
    # photos (the turned pages have a test of their own below).
    proc = run_tool("scan", photo_dir, "-o", out, "--jobs", 1, "--orient", "off", check=False)
    assert proc.returncode == 1, proc.stderr  # one photo failed
    return out


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address="127.0.0.1:0")
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def test_command_on_a_two_worker_cluster_matches_orva_scan(photo_dir, tool_dir, tmp_path):
    out = str(tmp_path / "pages")
    proc = subprocess.run([sys.executable, "-m", "orva.batch", photo_dir, "-o", out,
                           "--local", "2", "--orient", "off"], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 1, proc.stderr  # as orva-scan: one photo failed
    assert "13 photos, 13 scanned, 1 failed" in proc.stderr
    assert_same_as_tool(out, tool_dir)
    failed = [r for r in read_summary(out) if r["status"] != "SUCCESS"]
    assert [r["status"] for r in failed] == ["DECODE_FAILED"]


def test_run_again_resumes(photo_dir, tool_dir, client, tmp_path):
    out = str(tmp_path / "pages")
    first = batch.run_batch([photo_dir], out, client, FLAT)
    assert (first["scanned"], first["failed"], first["skipped"]) == (13, 1, 0)
    with open(os.path.join(out, "summary.jsonl")) as f:
        lines = f.read().splitlines()
    # One page lost, one summary line lost and one cut short (an interrupted run).
    names = [os.path.basename(f) for f in batch.collect_inputs([photo_dir])]
    lost, cut = names.index("photo_04.png"), names.index("photo_05.png")
    os.remove(os.path.join(out, "photo_03.png"))
    broken = [line for i, line in enumerate(lines) if i not in (lost, cut)]
    broken.insert(lost, lines[cut][:40])
    with open(os.path.join(out, "summary.jsonl"), "w") as f:
        f.write("\n".join(broken) + "\n")
    scanned = []
    second = batch.run_batch([photo_dir], out, client, FLAT,
                             on_result=lambda i, rec: scanned.append(i))
    # Those three again, and the photo that failed.
    assert sorted(names[i] for i in scanned) == \
        ["not_a_photo.png", "photo_03.png", "photo_04.png", "photo_05.png"]
    assert (second["skipped"], second["scanned"]) == (9, 4)
    with open(os.path.join(out, "summary.jsonl")) as f:
        again = f.read().splitlines()
    kept = [i for i in range(13) if i not in scanned]
    assert [again[i] for i in kept] == [lines[i] for i in kept]
    assert_same_as_tool(out, tool_dir)


def test_standard_detector_on_request_matches_orva_scan(client, tmp_path):
    # The default (robust) is covered above; the standard detector finds the
    # sample page's outline a little inside (744 x 956 instead of 752 x 964).
    folder = str(tmp_path / "in")
    os.mkdir(folder)
    write_photos(folder, 1, width=800, height=600, first_seed=70)
    shutil.copy(SAMPLE_PHOTO, os.path.join(folder, "sample_photo.jpg"))
    tool_out, out = str(tmp_path / "tool"), str(tmp_path / "pages")
    run_tool("scan", folder, "-o", tool_out, "--jobs", 1, "--orient", "off", "--detector", "spec")
    counts = batch.run_batch([folder], out, client, dict(FLAT, detector="spec"))
    assert (counts["scanned"], counts["failed"]) == (2, 0)
    assert_same_as_tool(out, tool_out)
    records = read_summary(out)
    assert [r["detector"] for r in records] == ["spec", "spec"]
    sample = [r for r in records if "sample" in r["image"]["path"]][0]
    assert (sample["page"]["width"], sample["page"]["height"]) == (744, 956)


def kill_during_batch(client, photo_dir, out):
    """Runs the batch and kills one worker process (SIGKILL) when the first
    page is done; returns the counts and the killed process id."""
    pids = client.run(os.getpid)
    killed = []

    def kill_one(i, record):
        if not killed:
            killed.append(sorted(pids.values())[0])
            os.kill(killed[0], signal.SIGKILL)

    # A window of 3 tasks: photos are still being submitted when the worker dies.
    counts = batch.run_batch([photo_dir], out, client, FLAT, on_result=kill_one,
                             window=3)
    assert killed
    return counts, killed[0]


def test_killed_worker_loses_no_photo(photo_dir, tool_dir, client, tmp_path):
    # The scheduler runs the dead worker's tasks again on the other worker.
    out = str(tmp_path / "pages")
    counts, victim = kill_during_batch(client, photo_dir, out)
    assert counts["scanned"] == 13 and counts["failed"] == 1
    assert_same_as_tool(out, tool_dir)
    client.wait_for_workers(2, timeout=60)
    assert victim not in client.run(os.getpid).values()


def test_task_given_up_by_the_scheduler_is_submitted_again(photo_dir, tool_dir, tmp_path):
    # With no failure allowed the scheduler reports the task lost
    # (KilledWorker): the batch submits it again.
    import dask
    with dask.config.set({"distributed.scheduler.allowed-failures": 0}):
        cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                           host="127.0.0.1", dashboard_address="127.0.0.1:0")
        with distributed.Client(cluster) as c:
            counts, _ = kill_during_batch(c, photo_dir, str(tmp_path / "pages"))
        cluster.close()
    assert counts["resubmitted"] >= 1
    assert counts["scanned"] == 13 and counts["failed"] == 1
    assert_same_as_tool(str(tmp_path / "pages"), tool_dir)


def test_refuses_an_input_folder_as_output_and_a_folder_in_use(photo_dir, client, tmp_path):
    with pytest.raises(batch.BatchError, match="is an input folder") as info:
        batch.run_batch([photo_dir], photo_dir, client, FLAT)
    assert info.value.code == 2
    out = str(tmp_path / "busy")
    os.makedirs(out)
    import fcntl
    with open(os.path.join(out, ".orva-scan.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        with pytest.raises(batch.BatchError, match="in use by another batch"):
            batch.run_batch([photo_dir], out, client, FLAT)


def test_command_with_a_scheduler_and_workers_started_by_hand(photo_dir, tool_dir, tmp_path):
    # As on a cluster: `dask scheduler`, `dask worker`, then --scheduler ADDRESS.
    info = tmp_path / "scheduler.json"
    procs = [subprocess.Popen(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0",
                               "--no-dashboard", "--scheduler-file", str(info)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        procs.append(subprocess.Popen(["dask", "worker", "--scheduler-file", str(info),
                                       "--nworkers", "2", "--nthreads", "1",
                                       "--host", "127.0.0.1", "--no-dashboard"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        with distributed.Client(scheduler_file=str(info), timeout=60) as c:
            c.wait_for_workers(2, timeout=60)
            address = c.scheduler.address
        out = str(tmp_path / "pages")
        proc = subprocess.run([sys.executable, "-m", "orva.batch", photo_dir, "-o", out,
                               "--scheduler", address, "--orient", "off"], capture_output=True,
                              text=True, timeout=300)
        assert proc.returncode == 1, proc.stderr
        assert_same_as_tool(out, tool_dir)
    finally:
        for p in reversed(procs):
            p.terminate()
            p.wait(timeout=30)


def test_interrupted_command_keeps_whole_lines_and_resumes(photo_dir, tool_dir, tmp_path):
    out = str(tmp_path / "pages")
    cmd = [sys.executable, "-m", "orva.batch", photo_dir, "-o", out, "--local", "1",
           "--orient", "off"]
    proc = subprocess.Popen(cmd, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)
    for line in proc.stderr:  # the first page done: Ctrl-C
        if " ok " in line:
            proc.send_signal(signal.SIGINT)
            break
    proc.stderr.read()
    assert proc.wait(timeout=120) == 130
    done = read_summary(out)  # every line whole
    assert 1 <= len(done) < 13
    again = subprocess.run(cmd, capture_output=True, text=True, timeout=300)
    assert again.returncode == 1, again.stderr
    assert f"{sum(r['status'] == 'SUCCESS' for r in done)} skipped" in again.stderr
    assert_same_as_tool(out, tool_dir)


def test_pages_turned_upright_as_orva_scan_turns_them(tmp_path):
    # The sample photo in four turns: each page comes out upright, with the
    # rotation and the upright corners in its summary line.
    photos = tmp_path / "turned"
    photos.mkdir()
    rgb = orva.read_frame(SAMPLE_PHOTO, fmt="rgb")
    for turn in (0, 90, 180, 270):
        orva.write_page(str(photos / f"turn_{turn:03d}.png"), rgb, rotation=turn)
    theirs, ours = str(tmp_path / "tool"), str(tmp_path / "pages")
    run_tool("scan", photos, "-o", theirs, "--jobs", 1)
    proc = subprocess.run([sys.executable, "-m", "orva.batch", str(photos), "-o", ours,
                           "--local", "2"], capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert_same_as_tool(ours, theirs)
    assert [r["page"]["rotation"] for r in read_summary(ours)] == [0, 270, 180, 90]

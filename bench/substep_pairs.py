#!/usr/bin/python3
"""The main job's substep against a reference build of the program, in pairs.

Runs the program "solvane" of this tree and that of a reference build (a
path, or a commit this script builds once with --reference-commit, into a
folder "reference_<hash>" beside this tree's program) in turn, in
alternating order, each on the same cores with the same options
(--no-render, a fresh cache folder each run), so that both see the same
load. From each run's timing table ("SimulationTiming.csv") it takes the
seconds per substep of the whole step and of its phases (velocity
advection, channel advection, projection) and prints the medians of both
builds, the median and range of the ratios of the pairs (this tree over the
reference), and per run the machine's load and the share of its processor
time that the hypervisor gave to other guests (steal) or that other
programs took.

The frames of the last pair are then compared file by file: those whose
bytes are the same, and for the others the number of bytes that differ.

  bench/substep_pairs.py build/solvane /path/to/reference/solvane
  bench/substep_pairs.py --reference-commit c7ba243 --threads 2 --cores 10,11 \\
      --frames 24 --pairs 5 build/solvane
"""
import argparse
import csv
import os
import re
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile

PHASES = ("tot", "vad", "cad", "prj")


def cores_of(text):
    """The processor numbers of a list such as "8-15" or "0,1,4-5"."""
    cores = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cores.update(range(int(lo), int(hi or lo) + 1))
    return sorted(cores)


def processor_ticks():
    """The machine's ticks so far: (busy, steal, all)."""
    with open("/proc/stat") as f:
        ticks = [int(x) for x in f.readline().split()[1:9]]
    return sum(ticks) - ticks[3] - ticks[4] - ticks[7], ticks[7], sum(ticks)


def child_seconds():
    """The processor seconds of the finished runs so far."""
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def build_reference(commit, repo, beside):
    """The program of `commit`, built once (RelWithDebInfo) into a folder
    named by the commit's hash in the folder `beside`."""
    found = subprocess.run(["git", "-C", repo, "rev-parse", "--verify", "--quiet", commit + "^{commit}"],
                           stdout=subprocess.PIPE, text=True)
    if found.returncode != 0:
        sys.exit("substep_pairs: %s names no commit of %s" % (commit, repo))
    into = os.path.join(beside, "reference_" + found.stdout.strip())
    program = os.path.join(into, "build", "solvane")
    if os.path.exists(program):
        return program
    source = os.path.join(into, "source")
    if not os.path.isdir(source):
        # The commit's files alone: the repository is left as it is.
        shutil.rmtree(source + ".part", ignore_errors=True)
        os.makedirs(source + ".part")
        files = subprocess.run(["git", "-C", repo, "archive", "--format=tar", commit], check=True,
                               stdout=subprocess.PIPE).stdout
        subprocess.run(["tar", "-x", "-C", source + ".part"], input=files, check=True)
        os.rename(source + ".part", source)
    for step in (["cmake", "-S", source, "-B", os.path.join(into, "build"), "-G", "Ninja",
                  "-DCMAKE_BUILD_TYPE=RelWithDebInfo"],
                 ["cmake", "--build", os.path.join(into, "build"), "--target", "solvane"]):
        if subprocess.run(step, stdout=subprocess.DEVNULL).returncode != 0:
            sys.exit("substep_pairs: the reference build in %s failed" % into)
    return program


def run(program, cache, options, cores):
    """One run: its seconds per substep by phase, load and others' share."""
    shutil.rmtree(cache, ignore_errors=True)
    load = os.getloadavg()[0]
    busy0, steal0, all0 = processor_ticks()
    own0 = child_seconds()
    job = subprocess.run([program, "--cache", cache, "--no-render"] + options, stdout=subprocess.DEVNULL,
                         preexec_fn=lambda: os.sched_setaffinity(0, cores))
    if job.returncode != 0:
        sys.exit("substep_pairs: %s ended with status %d" % (program, job.returncode))
    busy1, steal1, all1 = processor_ticks()
    own = child_seconds() - own0
    hz = os.sysconf("SC_CLK_TCK")
    total = max(1, all1 - all0)
    with open(os.path.join(cache, "SimulationTiming.csv")) as table:
        next(table)  # the program's line
        rows = list(csv.DictReader(table))
    steps = sum(int(r["steps"]) for r in rows)
    per = {k: 1000.0 * sum(float(r[k]) for r in rows) / max(1, steps) for k in PHASES}
    others = max(0.0, (busy1 - busy0) / hz - own) * hz / total
    return per, load, (steal1 - steal0) / total, others


def frame_files(folder):
    """The frame files of a cache folder by their names less the folder's own
    prefix (32 hex digits, which differ from folder to folder)."""
    return {re.sub(r"^[0-9a-f]{32}", "", n): os.path.join(folder, n) for n in os.listdir(folder) if n.endswith(".bcf")}


def compare_frames(a, b):
    """Lines on the frame files of folders a and b: how many have the same
    bytes, and the others by the number of bytes that differ."""
    same, only, by_count = 0, [], {}
    theirs = frame_files(b)
    for name, path in sorted(frame_files(a).items()):
        if name not in theirs:
            only.append(name)
            continue
        with open(path, "rb") as f:
            x = f.read()
        with open(theirs[name], "rb") as f:
            y = f.read()
        if x == y:
            same += 1
        else:
            differing = sum(1 for p, q in zip(x, y) if p != q) + abs(len(x) - len(y))
            by_count.setdefault(differing, []).append(name)
    lines = ["%d frame files with the same bytes" % same]
    for count, names in sorted(by_count.items()):
        lines.append("%d differing in %d bytes: %s" % (len(names), count, " ".join(names)))
    if only:
        lines.append("only in this tree's run: " + " ".join(only))
    return lines


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--reference-commit", help="build the reference program of this commit (once)")
    parser.add_argument("--threads", default="8")
    parser.add_argument("--frames", default="40")
    parser.add_argument("--size", default="128")
    parser.add_argument("--pairs", type=int, default=5)
    parser.add_argument("--cores", help="the processors both programs run on (default: all of this one's)")
    parser.add_argument("program", help="this tree's solvane")
    parser.add_argument("reference", nargs="?", help="the reference solvane (or --reference-commit)")
    a = parser.parse_args()
    if bool(a.reference) == bool(a.reference_commit):
        sys.exit("substep_pairs: give the reference program or --reference-commit, not both")
    if a.pairs < 1:
        sys.exit("substep_pairs: --pairs must be at least 1")
    for program in (a.program, a.reference):
        if program and not os.access(program, os.X_OK):
            sys.exit("substep_pairs: %s is not a program that can be run" % program)
    try:
        cores = cores_of(a.cores) if a.cores else sorted(os.sched_getaffinity(0))
    except ValueError:
        sys.exit("substep_pairs: --cores takes processor numbers and ranges, such as 8-15 or 0,1")
    if not cores or not set(cores) <= os.sched_getaffinity(0):
        sys.exit("substep_pairs: --cores names processors this script may not run on")
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    reference = a.reference or build_reference(a.reference_commit, repo, os.path.dirname(os.path.abspath(a.program)))
    options = ["--size", a.size, "--frames", a.frames, "--threads", a.threads]
    programs = {"tree": os.path.abspath(a.program), "reference": os.path.abspath(reference)}
    scratch = tempfile.mkdtemp(prefix="substep_pairs_")
    results = {"tree": [], "reference": []}
    try:
        print("options: %s, cores %s" % (" ".join(options), ",".join(map(str, cores))))
        for p in range(a.pairs):
            order = ["tree", "reference"] if p % 2 == 0 else ["reference", "tree"]
            for name in order:
                per, load, steal, others = run(programs[name], os.path.join(scratch, name), options, cores)
                results[name].append(per)
                print("pair %d %-9s %s  load %.1f, steal %.0f%%, others %.0f%%"
                      % (p, name, "  ".join("%s %.1f" % (k, per[k]) for k in PHASES), load, 100 * steal,
                         100 * others), flush=True)
        print("ms per substep: this tree, reference, ratio of the medians; median and range of the pairs' ratios")
        for k in PHASES:
            t = [r[k] for r in results["tree"]]
            b = [r[k] for r in results["reference"]]
            ratios = [x / y for x, y in zip(t, b) if y > 0]
            print("%s %8.1f %8.1f  %.3f;  %.3f (%.3f .. %.3f)"
                  % (k, statistics.median(t), statistics.median(b), statistics.median(t) / statistics.median(b),
                     statistics.median(ratios), min(ratios), max(ratios)))
        for line in compare_frames(os.path.join(scratch, "tree"), os.path.join(scratch, "reference")):
            print(line)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

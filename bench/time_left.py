#!/usr/bin/python3
"""The main job's time left against the time it really took.

Runs the program "solvane" with the given options, notes when each line
arrives, and after the job's end prints, for each line "frame N/M: ...,
about m:ss left", the time it said, the time that really followed (to the
job's own end) and their ratio, with the machine's one-minute load before
and after and the share of the cores that other programs took meanwhile.

With --fixture FILE it also appends the run's frame records to FILE, as the
replay test of the estimate reads them: the size, frames, threads and
vector width (VLX_VECTOR_WIDTH) of the job, then per simulated frame its
substeps, its seconds, its CFL demand and the seconds of its velocity
advection, taken from the run's timing table
("SimulationTiming.csv") and its log (the CFL line of a frame's last
substep). Such a run is best made with --no-render on an idle machine.

  bench/time_left.py build/solvane                       (the default job)
  bench/time_left.py build/solvane --size 32 --frames 24
  bench/time_left.py --fixture tests/data/frame_timings.csv build/solvane \\
      --size 48 --frames 16 --no-render
"""
import argparse
import csv
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

LEFT = re.compile(r"^frame (\d+)/(\d+): .*, about (?:(\d+):)?(\d+):(\d\d) left$")
TIMING = re.compile(r"^\[[^\]]*\] (\d+)F #(\d+) ")
CFL = re.compile(r"^\[[^\]]*\] CFL ([^,]+), frame ([^,]+), step (\S+)")


def load():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def cpu_seconds():
    """Busy and total processor seconds of the machine so far."""
    with open("/proc/stat") as f:
        ticks = [int(x) for x in f.readline().split()[1:9]]
    hz = os.sysconf("SC_CLK_TCK")
    return (sum(ticks) - ticks[3] - ticks[4]) / hz, sum(ticks) / hz


def option(args, name, fallback):
    return args[args.index(name) + 1] if name in args else fallback


def frame_records(folder):
    """Per frame: substeps, seconds, CFL demand, velocity advection seconds."""
    demand = {}
    last = None
    with open(os.path.join(folder, "solvane.log"), errors="replace") as log:
        for line in log:
            m = CFL.match(line)
            if m:
                ratio, duration, step = (float(x) for x in m.groups())
                # The ratio is the step over the CFL step; the demand is the
                # frame over the CFL step.
                last = ratio * duration / step if step > 0 else 0.0
                continue
            m = TIMING.match(line)
            if m and last is not None:
                demand[int(m.group(1))] = last
    rows = []
    with open(os.path.join(folder, "SimulationTiming.csv")) as table:
        next(table)  # the program's line
        for r in csv.DictReader(table):
            f = int(r["frame"])
            rows.append((f, int(r["steps"]), float(r["tot"]), demand.get(f, 0.0), float(r["vad"])))
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--fixture", help="append the run's frame records to this CSV file")
    parser.add_argument("program")
    parser.add_argument("options", nargs=argparse.REMAINDER)
    a = parser.parse_args()
    options = list(a.options)
    scratch = None
    if "--cache" not in options:
        scratch = tempfile.mkdtemp(prefix="time_left_")
        options += ["--cache", os.path.join(scratch, "plume")]
    folder = option(options, "--cache", "")
    before = load()
    busy0, total0 = cpu_seconds()
    start = time.monotonic()
    lines = []
    job = subprocess.Popen([a.program] + options, stdout=subprocess.PIPE, text=True, bufsize=1)
    for line in job.stdout:
        lines.append((time.monotonic() - start, line.rstrip("\n")))
    status = job.wait()
    end = time.monotonic() - start
    after = load()
    busy1, total1 = cpu_seconds()
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    others = (busy1 - busy0) - (usage.ru_utime + usage.ru_stime)
    others_share = others / (total1 - total0) if total1 > total0 else 0.0
    try:
        if status != 0:
            sys.exit("time_left: the job ended with status %d" % status)
        print("job: %s %s" % (a.program, " ".join(a.options)))
        print("load before %.2f, after %.2f; other programs took %.0f%% of the cores; %.1f s in all"
              % (before, after, 100 * max(0.0, others_share), end))
        print("frame  said(s)  real(s)  said/real")
        for at, text in lines:
            m = LEFT.match(text)
            if not m:
                continue
            said = 3600 * int(m.group(3) or 0) + 60 * int(m.group(4)) + int(m.group(5))
            real = end - at
            print("%5s  %7d  %7.1f  %9.2f" % (m.group(1), said, real, said / real if real > 0 else float("nan")))
        if a.fixture:
            size, frames = option(options, "--size", "96"), option(options, "--frames", "48")
            threads = option(options, "--threads", "all")
            width = os.environ.get("VLX_VECTOR_WIDTH", "widest")
            new = not os.path.exists(a.fixture) or os.path.getsize(a.fixture) == 0
            with open(a.fixture, "a") as out:
                if new:
                    out.write("size,frames,threads,vector_width,frame,substeps,seconds,cfl_demand,"
                              "velocity_advection\n")
                for f, n, s, d, v in frame_records(folder):
                    out.write("%s,%s,%s,%s,%d,%d,%.6g,%.6g,%.6g\n" % (size, frames, threads, width, f, n, s, d, v))
    finally:
        if scratch:
            shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()

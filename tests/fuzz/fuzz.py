#!/usr/bin/python3
"""Runs the libFuzzer targets of tests/fuzz/.

  fuzz.py replay NAME    run target NAME over its seed corpus and stored
                         crash reproducers only (what `make test` does)
  fuzz.py fuzz [NAME..]  fuzz each target (all by default) for --seconds,
                         keeping what it finds as files in crashes/NAME/
                         (--keep-going: on past crashes, keeping each)
  fuzz.py pending        run the reproducers of known, unmended faults
                         (pending/NAME/) and say which pass by now: those
                         belong in crashes/NAME/

Target NAME is the program <bin-dir>/NAME_fuzz, built from NAME_fuzz.cpp.
Inputs the fuzzer adds to its corpus go to <bin-dir>/corpus/NAME/, so the
seed corpus in the tree only changes by hand.
"""

import argparse
import concurrent.futures
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SANITIZER_ENV = {
    "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:allocator_may_return_null=1:max_allocation_size_mb=1024",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}


def files_in(path):
    """The input files below path (sorted), without hidden files."""
    out = []
    for root, dirs, files in os.walk(path):
        dirs[:] = sorted(d for d in dirs if not d.startswith("."))
        out.extend(os.path.join(root, f) for f in sorted(files) if not f.startswith("."))
    return out


def program(bin_dir, name):
    path = os.path.join(bin_dir, name + "_fuzz")
    if not os.access(path, os.X_OK):
        sys.exit("fuzz.py: no fuzz target %s (build it first)" % path)
    return path


def environment():
    env = dict(os.environ)
    for key, value in SANITIZER_ENV.items():
        env.setdefault(key, value)
    return env


def replay(args):
    name = args.name[0]
    prog = program(args.bin_dir, name)
    inputs = files_in(os.path.join(HERE, "corpus", name)) + files_in(os.path.join(HERE, "crashes", name))
    if not inputs:
        sys.exit("fuzz.py: %s has no seed corpus (tests/fuzz/corpus/%s/)" % (name, name))
    # Given files rather than folders, libFuzzer runs each once and stops at
    # the first failure. Batches keep command lines short.
    start = time.monotonic()
    for i in range(0, len(inputs), 200):
        batch = inputs[i:i + 200]
        proc = subprocess.run([prog, "-timeout=60", "-rss_limit_mb=4096"] + batch, env=environment(),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, errors="replace")
        if proc.returncode != 0:
            sys.stdout.write(proc.stdout[-20000:])
            print("fuzz.%s: FAILED (exit status %d) on one of:" % (name, proc.returncode))
            for f in batch:
                print("  " + os.path.relpath(f, os.getcwd()))
            return 1
    print("fuzz.%s: %d inputs replayed in %.1f s" % (name, len(inputs), time.monotonic() - start))
    return 0


def pending(args):
    root = os.path.join(HERE, "pending")
    for name in sorted(os.listdir(root)) if os.path.isdir(root) else []:
        prog = program(args.bin_dir, name)
        for f in files_in(os.path.join(root, name)):
            proc = subprocess.run([prog, "-timeout=60", f], env=environment(), stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            print("%-8s %s" % ("passes" if proc.returncode == 0 else "fails", os.path.relpath(f, os.getcwd())))
    return 0


def fuzz_one(args, name):
    prog = program(args.bin_dir, name)
    work = os.path.join(args.bin_dir, "corpus", name)
    seeds = os.path.join(HERE, "corpus", name)
    crashes = os.path.join(HERE, "crashes", name)
    logs = os.path.join(args.bin_dir, "logs")
    for d in (work, crashes, logs):
        os.makedirs(d, exist_ok=True)
    before = set(os.listdir(crashes))
    log_path = os.path.join(logs, name + ".log")
    cmd = [prog, "-max_total_time=%d" % args.seconds, "-timeout=25", "-rss_limit_mb=2048",
           "-print_final_stats=1", "-artifact_prefix=" + crashes + "/", work]
    if args.keep_going:
        # Past a known fault: child processes, each crash kept, the run going on.
        cmd[1:1] = ["-fork=1", "-ignore_crashes=1", "-ignore_timeouts=1", "-ignore_ooms=1"]
    if os.path.isdir(seeds):
        cmd.append(seeds)
    with open(log_path, "w") as log:
        proc = subprocess.run(cmd, env=environment(), stdout=log, stderr=subprocess.STDOUT)
    found = sorted(set(os.listdir(crashes)) - before)
    # Slow inputs are worth a look but are no fault: they wait in the build tree.
    slow = [f for f in found if f.startswith("slow-unit-")]
    if slow:
        slow_dir = os.path.join(args.bin_dir, "slow", name)
        os.makedirs(slow_dir, exist_ok=True)
        for f in slow:
            os.replace(os.path.join(crashes, f), os.path.join(slow_dir, f))
        found = [f for f in found if f not in slow]
    runs = "?"
    with open(log_path, errors="replace") as log:
        for line in log:
            if line.startswith("stat::number_of_executed_units:"):
                runs = line.split(":")[-1].strip()
    status = proc.returncode
    if not found and slow and status == 0:
        print("fuzz.%s: slow inputs kept in %s" % (name, os.path.join(args.bin_dir, "slow", name)))
    return name, status, runs, found, log_path


def fuzz(args):
    names = args.name or sorted(f[:-len("_fuzz.cpp")] for f in os.listdir(HERE) if f.endswith("_fuzz.cpp"))
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for name, status, runs, found, log_path in pool.map(lambda n: fuzz_one(args, n), names):
            if found or status != 0:
                failed += 1
                print("fuzz.%s: %s runs, exit status %d, kept %s (log %s)" %
                      (name, runs, status, ", ".join("tests/fuzz/crashes/%s/%s" % (name, f) for f in found)
                       or "nothing", log_path))
            else:
                print("fuzz.%s: %s runs, nothing found" % (name, runs))
            sys.stdout.flush()
    return 1 if failed else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=("replay", "fuzz", "pending"))
    parser.add_argument("name", nargs="*")
    parser.add_argument("--bin-dir", default=os.path.join(HERE, "..", "..", "build", "fuzz"))
    parser.add_argument("--seconds", type=int, default=int(os.environ.get("FUZZ_SECONDS", "60")))
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("FUZZ_JOBS", "1")))
    parser.add_argument("--keep-going", action="store_true", default=os.environ.get("FUZZ_KEEP_GOING") == "1",
                        help="go on fuzzing after a crash (FUZZ_KEEP_GOING=1)")
    args = parser.parse_intermixed_args()
    if args.mode == "replay":
        if len(args.name) != 1:
            parser.error("replay takes one target name")
        return replay(args)
    if args.mode == "pending":
        return pending(args)
    return fuzz(args)


if __name__ == "__main__":
    sys.exit(main())

"""What the benchmarks of bench/ share: the build's paths, the Wine environment they run programs in,
and file sizes drawn like those of a real disk."""
import os, shutil, subprocess, tempfile

here = os.path.dirname(os.path.abspath(__file__))
root = os.path.dirname(here)
build = os.path.join(root, "build")
stage = os.path.join(build, "stage")
prefix = os.path.join(build, "wineprefix")
kvbench = os.path.join(build, "bench", "kvbench.exe")
kvwinbench = os.path.join(build, "bench", "kvwinbench.exe")
kvclean = os.path.join(stage, "KVClean.exe")
kvdefc = os.path.join(build, "kvctl", "core", "kvdefc.exe")

MU, SIGMA = 8.5, 1.6   # file sizes: median about 5 KB, a long tail
MAX_SIZE = 64 << 20



def wine_env(wine_prefix):
    """The environment Wine runs in for this prefix, as tools/lib.sh (the one place that sets it) makes it."""
    out = subprocess.run(["bash", "-c", '. "$0" && wine_env "$1" && env -0',
                          os.path.join(root, "tools", "lib.sh"), wine_prefix],
                         check=True, stdout=subprocess.PIPE).stdout.decode()
    return dict(item.split("=", 1) for item in out.split("\0") if "=" in item)


env = wine_env(prefix)
pinned = []  # taskset's command line under --cpus: the server and the timed programs run there


def start_server(environment):
    """One persistent Wine server for the whole run, so no process pays for starting it."""
    if pinned:  # a server still running from setting up the prefix would serve the programs from anywhere
        subprocess.run(["wineserver", "-k"], env=environment)
        subprocess.run(["wineserver", "-w"], env=environment)
    return subprocess.Popen(pinned + ["wineserver", "-p", "-f"], env=environment)


def win(path):
    return "Z:" + path.replace("/", "\\")


def run_wine(*args, environment=None, timeout=None, peak_memory=False):
    """Runs a Windows program: (exit code, output). peak_memory adds a line "peak resident N KB" (the process
    Wine runs the program in, measured by /usr/bin/time)."""
    # Output goes through a file: a Wine service the program starts inherits its handles and outlives it,
    # and would hold a pipe open. Wine may also hand stderr the stdout handle, so both go together.
    timed = ["/usr/bin/time", "-f", "peak resident %M KB"] if peak_memory else []
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(pinned + timed + ["wine", *args], env=environment or env, stdout=out,
                              stderr=subprocess.STDOUT, timeout=timeout).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")


def draw_size(rng):
    return min(int(rng.lognormvariate(MU, SIGMA)), MAX_SIZE)


def install_program(bench_prefix, staged=None):
    """The staged program (of this build, or the stage folder staged) in a prefix of its own, as installed:
    in C:\\Program Files\\Tervo Brisko Scoutra, its engine registered from there, an update on record (no
    update check at start) and the test samples planted. Returns the prefix's environment and the program
    folder."""
    stage_dir = staged or stage
    subprocess.run([os.path.join(root, "tools", "wine-prefix"), bench_prefix], check=True)
    benv = wine_env(bench_prefix)
    program = os.path.join(bench_prefix, "drive_c", "Program Files", "Tervo Brisko Scoutra")
    os.makedirs(program, exist_ok=True)
    for f in os.listdir(stage_dir):
        if os.path.isfile(os.path.join(stage_dir, f)):
            shutil.copy2(os.path.join(stage_dir, f), program)
    with open(os.path.join(program, "cfg.ini"), "w") as f:
        f.write("[LastUpdated]\r\nTime=12/12/2026 10:00\r\n")
    # Registered from the program folder, as the installer does: a registration left in the prefix by an
    # earlier build would otherwise keep serving that build's engine.
    subprocess.run(["wine", "regsvr32", "/s", "C:\\Program Files\\Tervo Brisko Scoutra\\kvctl.dll"], env=benv,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([os.path.join(root, "tools", "plant-samples"), bench_prefix], check=True,
                   stdout=subprocess.DEVNULL)
    return benv, program

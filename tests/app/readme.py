#!/usr/bin/env python3
"""Keeps the README honest: runs every code block marked `<!-- checked -->` from a clone
of the tree whose build/release is the build under test, with a fresh home folder;
checks that the command-line table names every switch of src/app/args.cpp, that the
environment table names every ZADOZIV_ variable the program reads, that every method of
the control-method table is served by the real program, and that every method the program
serves is in the table.

usage: readme.py <zadoziv executable> <source folder> <scratch folder>
Prints one line per check; any failure raises (non-zero exit status)."""
import glob, json, os, re, socket, subprocess, sys

exe, source, scratch = sys.argv[1], sys.argv[2], sys.argv[3]
readme = open(os.path.join(source, "README.md"), encoding="utf-8").read()


def check(name, cond, detail=""):
    if not cond:
        raise AssertionError(f"{name}: {detail}")
    print("ok", name)


# A clone as a newcomer has it, in a fresh home folder: the source's entries, and the
# build under test as build/release.
home = os.path.join(scratch, "home")
clone = os.path.join(home, "zadoziv")
os.makedirs(os.path.join(clone, "build"), exist_ok=True)
for entry in os.listdir(source):
    if entry not in ("build", ".git"):
        os.symlink(os.path.join(source, entry), os.path.join(clone, entry))
os.symlink(os.path.dirname(os.path.abspath(exe)), os.path.join(clone, "build", "release"))
env = {k: v for k, v in os.environ.items() if not k.startswith("ZADOZIV_") and k != "XDG_CONFIG_HOME"}
env["HOME"] = home
env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") + ":detect_leaks=0").lstrip(":")

# The marked blocks, each run as written; every JSON reply line they print must be a success.
blocks = re.findall(r"<!-- checked -->\n```(sh|python)\n(.*?)```", readme, re.S)
check("marked blocks found", len(blocks) >= 3, blocks)
for lang, code in blocks:
    cmd = ["bash", "-euo", "pipefail", "-c", code] if lang == "sh" else ["python3", "-c", code]
    r = subprocess.run(cmd, cwd=clone, env=env, capture_output=True, text=True, timeout=240)
    replies = [json.loads(l) for l in r.stdout.splitlines() if l.startswith("{") and l.endswith("}")]
    failed = [x for x in replies if isinstance(x, dict) and x.get("ok") is False]
    check(f"{lang} block: {code.splitlines()[0][:60]}", r.returncode == 0 and not failed, r.stdout + r.stderr)

# Every switch the command line knows is in the README.
args = open(os.path.join(source, "src", "app", "args.cpp"), encoding="utf-8").read()
switches = sorted(set(re.findall(r'"(--?[A-Za-z][A-Za-z-]*)"', args)))
missing = [s for s in switches if f"`{s}" not in readme]
check(f"switches {switches} in the README", switches and not missing, missing)

# Every ZADOZIV_ variable the program and tools read is in the README.
names = set()
for path in glob.glob(os.path.join(source, "src", "**", "*.[ch]pp"), recursive=True) + \
        glob.glob(os.path.join(source, "libs", "**", "*.[ch]pp"), recursive=True) + \
        glob.glob(os.path.join(source, "tools", "*.cpp"), recursive=True):
    names.update(re.findall(r'"(ZADOZIV_[A-Z_]+)"', open(path, encoding="utf-8", errors="replace").read()))
missing = sorted(n for n in names if f"`{n}`" not in readme)
check(f"variables {sorted(names)} in the README", names and not missing, missing)

# Every method of the README's table is served by the program.
table = readme[readme.index("The methods ("):]
table = table[:table.index("\n\n", table.index("|"))]
methods = [m for row in table.splitlines()[3:] for m in re.findall(r"`([a-z.]+)`", row.split("|")[1])]
check("methods listed", "app.quit" in methods and "command" in methods, methods)
# ... and every method the program serves is in the table.
control = open(os.path.join(source, "src", "ui", "control", "control.cpp"), encoding="utf-8").read()
served = set(re.findall(r'method == "([a-z.]+)"', control))
inputs = re.search(r"kInputMethods\[\] = \{([^}]*)\}", control)
served |= set(re.findall(r'"([a-z.]+)"', inputs.group(1) if inputs else ""))
missing = sorted(m for m in served if m not in methods)
check(f"the {len(served)} methods served are in the table", served and not missing, missing)
p = subprocess.Popen([exe, "--no-audio", "--control", "0"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                     env=dict(env, ZADOZIV_NO_PREFS=""))
line = p.stdout.readline().decode()
assert line.startswith("ZADOZIV_CONTROL_PORT="), line
conn = socket.create_connection(("127.0.0.1", int(line.strip().split("=")[1])), timeout=60).makefile("rw")
for m in [m for m in methods if m != "app.quit"] + ["app.quit"]:
    conn.write(json.dumps({"id": 1, "method": m, "params": {}}) + "\n")
    conn.flush()
    r = json.loads(conn.readline())
    error = r.get("error", "")
    check(f"method {m}", not error.startswith("unknown method") and "not available yet" not in error, r)
check("exit status 0", p.wait(timeout=60) == 0)
print("done")

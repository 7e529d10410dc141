"""Starting the program (or a probe page) for a program script: the process and its
control connection."""
import socket, subprocess, time


def start(argv, env, stderr=subprocess.DEVNULL, tries=3, started=None, timeout=60):
    """The process, the socket and its file. A busy X server now and then turns a new
    client away before it prints its port: such a start is tried again, up to `tries`
    times. Each process started is appended to `started` when given."""
    for attempt in range(tries):
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=stderr, env=env)
        if started is not None:
            started.append(p)
        line = p.stdout.readline().decode()
        if line.startswith("ZADOZIV_CONTROL_PORT=") or attempt == tries - 1:
            break
        p.wait(timeout=60)
        time.sleep(1)
    assert line.startswith("ZADOZIV_CONTROL_PORT="), line
    s = socket.create_connection(("127.0.0.1", int(line.strip().split("=")[1])), timeout=timeout)
    return p, s, s.makefile("rwb")


def without_status(path, points=22):
    """A copy of a screenshot less the edit window's status bar (the bottom 22 points),
    whose frame time changes from frame to frame: for comparing two pictures of one
    window taken at different moments."""
    out = path[:-4] + "-body.png"
    subprocess.run(["convert", path, "-gravity", "south", "-chop", f"0x{points}", "+repage", out], check=True)
    return out

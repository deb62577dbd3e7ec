#!/usr/bin/env python3
"""Checks the layering of the source tree.

- An include of one of our headers points to the including folder's own layer or to a layer below
  it ("vaq/enums.hpp" from audio/ is fine, "client/wire.hpp" from vaq/ is not).
- Operating-system headers appear only under platform/.
- Headers of the outside libraries (GSM, PortAudio, libsamplerate) appear only in .cpp files, so
  that our headers never pass them on.
- Each library links only libraries of the layers below it (the build writes the list of what each
  library holds and links to the file given as the second argument), so no two link each other.

Usage: check_layers.py <source root> [<layer links file>]
"""
import os
import re
import sys

# What each folder may include, besides itself.
BELOW = {
    "base": [],
    "platform/unix": ["base"],
    "platform/windows": ["base"],
    "vaq": ["base"],
    "resample": [],
    "audio": ["base", "vaq", "resample"],
    "client": ["base", "vaq", "resample", "audio"],
    "console": ["base", "vaq", "resample", "audio", "client"],
    "platform/unix-console": ["base", "platform/unix", "vaq", "resample", "audio", "client",
                              "console"],
}
LAYERS = sorted(BELOW, key=len, reverse=True)

# Test folders: the tests of a layer see what the layer sees, plus the shared test helpers.
TEST_EXTRA = ["support"]
TEST_SUPPORT_BELOW = ["base", "vaq"]
# Test folders whose helpers another tree may include by their path from the top of the tree.
TEST_HELPER_FOLDERS = ["tests/audio"]
# The benchmarks run the audio engine on the fake audio library of the audio tests
# ("tests/audio/fake_palib.hpp"), as the audio tests do.
OTHER_TREES = {"tests/fuzz": ["base", "vaq", "resample", "audio", "client", "console"],
               "bench": ["base", "vaq", "resample", "audio", "tests/audio"]}

OS_HEADER = re.compile(
    r"^(sys/|netinet/|arpa/|linux/|net/|"
    r"(unistd|fcntl|termios|dirent|netdb|poll|pthread|signal|spawn|dlfcn|iconv|langinfo|pwd|grp|"
    r"syslog|ifaddrs|semaphore|sched|libgen|utime|"
    r"winsock2|winsock|ws2tcpip|windows|mswsock|iphlpapi|wininet|io|direct|process|shlobj|"
    r"mlang|objbase|tchar)\.h$)")
LIBRARY_HEADER = re.compile(r"^(gsm\.h|gsm/gsm\.h|portaudio\.h|samplerate\.h)$")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def layer_of(path):
    """The layer folder that path (relative to the root, with "/") lies in, or None."""
    for layer in LAYERS:
        if path == layer or path.startswith(layer + "/"):
            return layer
    return None


def allowed_for(rel):
    """(the folder's own layer or None, the layers its files may include)."""
    if rel.startswith("tests/support/"):
        return None, set(TEST_SUPPORT_BELOW + TEST_EXTRA)
    for tree, below in OTHER_TREES.items():
        if rel.startswith(tree + "/"):
            return None, set(below + TEST_EXTRA)
    test = rel.startswith("tests/")
    layer = layer_of(rel[len("tests/"):] if test else rel)
    if layer is None:
        return None, None
    seen = set(BELOW[layer] + [layer])
    if test:
        seen |= set(TEST_EXTRA)
    return layer, seen


def source_files(root):
    for top in list(BELOW) + ["tests", "bench"]:
        base = os.path.join(root, top)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("corpus"))
            for name in sorted(filenames):
                if name.endswith((".cpp", ".hpp", ".h", ".c")):
                    full = os.path.join(dirpath, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def check_includes(root):
    problems = []
    seen_files = set()
    for rel in source_files(root):
        if rel in seen_files:
            continue
        seen_files.add(rel)
        own_layer, allowed = allowed_for(rel)
        if allowed is None:
            continue
        production = not rel.startswith(("tests/", "bench/"))
        on_platform = rel.startswith("platform/")
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            where = f"{rel}:{number}"
            if quote == "<":
                if production and not on_platform and OS_HEADER.match(name):
                    problems.append(f"{where}: operating-system header <{name}> outside platform/")
                if production and rel.endswith(".hpp") and LIBRARY_HEADER.match(name):
                    problems.append(f"{where}: header <{name}> of an outside library in a header")
                continue
            # A name beside the including file is the folder's own.
            if os.path.exists(os.path.join(root, os.path.dirname(rel), name)) and "/" not in name:
                continue
            helper = [f for f in TEST_HELPER_FOLDERS if name.startswith(f + "/")]
            if name.startswith("support/"):
                target = "support"
            elif helper:
                target = helper[0]
            else:
                target = layer_of(name)
            if target is None:
                problems.append(f"{where}: include \"{name}\" names no layer")
            elif target not in allowed:
                problems.append(f"{where}: include \"{name}\" points from {own_layer or rel} "
                                f"up or across to {target}")
    return problems


def check_links(links_file):
    problems = []
    folders, links = {}, {}
    with open(links_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line:
                continue
            name, rest = line.split(":", 1)
            held, linked = rest.split("|", 1)
            folders[name] = held.split(";") if held.strip() else []
            links[name] = [l for l in linked.strip().split(";") if l]
    for name, linked in links.items():
        own = {layer_of(d.strip()) for d in folders[name]}
        may = set()
        for layer in own:
            may |= set(BELOW.get(layer, [])) | {layer}
        for other in linked:
            if other not in folders:
                continue  # an outside library
            for layer in (layer_of(d.strip()) for d in folders[other]):
                if layer not in may:
                    problems.append(f"library {name} links {other}, which holds {layer}: "
                                    f"not a layer below it")
    # No cycle, however long.
    state = {}

    def visit(name, path):
        if state.get(name) == 1:
            problems.append("libraries link each other: " + " -> ".join(path + [name]))
            return
        if state.get(name) == 2:
            return
        state[name] = 1
        for other in links.get(name, []):
            if other in links:
                visit(other, path + [name])
        state[name] = 2

    for name in links:
        visit(name, [])
    return problems


def main(argv):
    if len(argv) < 2:
        print(__doc__)
        return 2
    problems = check_includes(argv[1])
    if len(argv) > 2:
        problems += check_links(argv[2])
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print("layering ok")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
